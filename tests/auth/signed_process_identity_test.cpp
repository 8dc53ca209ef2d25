/*
 * Checks how a process's code-signing identity is verified for a role and team. The verifier
 * observes the process twice through a service, and both observations must agree with each other
 * and with the policy. ScriptedService supplies these observations, so a test can alter one pass
 * and count how often the service was asked. Further tests cover the input checks that come before
 * the first observation, the result on this platform and the policy's own rules for requirements
 * and paths.
 */
#include "core/auth/signed_process_identity.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using C = SignedProcessIdentityError::Case;
using Role = SignedProcessRole;
// Ten capitals and digits, the form the verifier accepts; the input test varies its length and
// letter case.
const std::string team = "AB12CD34EF";

// A code-signing service whose passes the test scripts, counting them.
class ScriptedService final : public CodeSigningService {
public:
    // Receives the pass number counted from 0, so a script can answer the second observation
    // differently from the first.
    std::function<SignedProcessIdentity(int pass)> pass;
    // Mutable because observe is const in the interface but has to record its calls.
    mutable int passes = 0;
    mutable std::string lastRequirement;
    SignedProcessIdentity observe(std::int32_t, const std::string& requirement) const override {
        lastRequirement = requirement;
        // The post-increment hands over the old count: the first call after a reset gets 0 and the
        // second gets 1.
        return pass(passes++);
    }
};

// An identity that fits the native host role in path and identifier. Its process ID is the 42 that
// the tests ask for, so a case fails only through what it changes.
SignedProcessIdentity host(std::string teamIdentifier = team) {
    return {42, "/Applications/Tavro Media.app/Contents/MacOS/TavroHost", std::move(teamIdentifier), "com.tavro.host",
            std::nullopt};
}

std::optional<C> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SignedProcessIdentityError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(SignedProcessIdentityTest, VerifiesTwoMatchingPassesAndNamesWhatDiffers) {
    auto service = std::make_shared<ScriptedService>();
    const SignedProcessIdentityVerifier verifier(service);
    service->pass = [](int) { return host(); };
    // Equality with host() shows that the agreed identity is returned, and the count below shows
    // that success takes exactly two observations.
    EXPECT_EQ(verifier.verify(42, Role::nativeHost, team), host());
    EXPECT_EQ(service->passes, 2);
    EXPECT_EQ(service->lastRequirement, SignedProcessIdentityPolicy::developerIDRequirementSource(Role::nativeHost, team));

    struct Case {
        const char* name;
        std::function<SignedProcessIdentity(int)> pass;
        Role role;
        C failure;
    };
    // Each case spoils one thing. The bundle case keeps the executable name TavroHost and changes
    // only the folder around it, so the role check must cover the whole bundle path. In the case
    // with the unique identifier, pass 0 has none and pass 1 has one, which counts as a change
    // even though either could be acceptable alone. An error thrown by the service keeps its own
    // case.
    const Case cases[] = {
        {"signed by another team", [](int) { return host("ZZ12CD34EF"); }, Role::nativeHost, C::wrongTeamIdentifier},
        {"the host asked to be the app", [](int) { return host(); }, Role::app, C::wrongExecutableRole},
        {"in a bundle of another name",
         [](int) {
             auto identity = host();
             identity.executablePath = "/Applications/Other.app/Contents/MacOS/TavroHost";
             return identity;
         },
         Role::nativeHost, C::wrongExecutableRole},
        {"a unique identifier appears on the second pass",
         [](int pass) {
             auto identity = host();
             if (pass == 1) identity.uniqueCodeIdentifier = std::vector<std::uint8_t>{1, 2};
             return identity;
         },
         Role::nativeHost, C::processChangedDuringVerification},
        {"the first pass fails",
         [](int) -> SignedProcessIdentity { throw SignedProcessIdentityError(C::dynamicValidationFailed, -67050); },
         Role::nativeHost, C::dynamicValidationFailed},
    };
    for (const auto& c : cases) {
        service->pass = c.pass;
        // The scripts look at the pass number, so it must start at 0 for each case. Carried over
        // from an earlier case, it would go past 1 and the change on the second pass would not be
        // produced.
        service->passes = 0;
        EXPECT_EQ(failureOf([&] { verifier.verify(42, c.role, team); }), c.failure) << c.name;
    }
}

TEST(SignedProcessIdentityTest, InputsAreCheckedBeforeAnySystemCallAndThisPlatformHasNone) {
    auto service = std::make_shared<ScriptedService>();
    service->pass = [](int) { return host(); };
    const SignedProcessIdentityVerifier verifier(service);
    EXPECT_EQ(failureOf([&] { verifier.verify(0, Role::app, team); }), C::invalidProcessID);
    // Nine characters here and lower-case letters below are treated just like a missing team.
    EXPECT_EQ(failureOf([&] { verifier.verify(42, Role::app, std::string("AB12CD34E")); }),
              C::missingReleaseTeamIdentifier);
    EXPECT_EQ(failureOf([&] { verifier.verify(42, Role::app, std::string("ab12CD34EF")); }),
              C::missingReleaseTeamIdentifier);
    // A development build has no team of its own.
    EXPECT_EQ(failureOf([&] { verifier.verify(42, Role::app, std::nullopt); }), C::missingReleaseTeamIdentifier);
    EXPECT_EQ(service->passes, 0);

    // Built without a service, the verifier uses the platform's own. The arguments are valid, so
    // the failure comes from the platform and not from the input checks.
    const SignedProcessIdentityVerifier production;
    EXPECT_EQ(failureOf([&] { production.verify(42, Role::app, team); }), C::unsupportedPlatform);
    EXPECT_EQ(SignedProcessIdentityError(C::unsupportedPlatform).userMessage(),
              "macOS signed-process verification is unavailable on this platform.");
    EXPECT_EQ(SignedProcessIdentityError(C::guestLookupFailed, -67068).userMessage(),
              "Could not resolve the running macOS guest code (status -67068).");
}

TEST(SignedProcessIdentityTest, RequirementRolesAndPaths) {
    EXPECT_EQ(SignedProcessIdentityPolicy::developerIDRequirementSource(Role::app, team),
              "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
              "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"AB12CD34EF\" and "
              "identifier \"com.tavro.app\"");
    // The raw value must be the role's full name; the shorter host is not accepted as an alias.
    EXPECT_EQ(SignedProcessRoles::fromRawValue("host"), std::nullopt);
    EXPECT_EQ(SignedProcessRoles::fromRawValue("nativeHost"), Role::nativeHost);

    const std::string hostPath = "/Applications/Tavro Media.app/Contents/MacOS/TavroHost";
    EXPECT_TRUE(SignedProcessIdentityPolicy::pathMatchesRole(hostPath, Role::nativeHost));
    EXPECT_FALSE(SignedProcessIdentityPolicy::pathMatchesRole(hostPath, Role::app));
    // The single-dot component is dropped before comparison, so this path counts as the plain
    // bundle path.
    EXPECT_TRUE(SignedProcessIdentityPolicy::pathMatchesRole("/x/Tavro.app/Contents/MacOS/./Tavro", Role::app));
    EXPECT_FALSE(SignedProcessIdentityPolicy::pathMatchesRole("", Role::app));
    // The visible path has 31 characters, and length 32 adds the zero byte after it. The path
    // would match without that byte, so the check must look at the whole string and not stop at
    // the zero.
    EXPECT_FALSE(SignedProcessIdentityPolicy::pathMatchesRole(std::string("/Tavro.app/Contents/MacOS/Tavro\0", 32),
                                                                   Role::app));
    auto identity = host();
    // Only the process ID differs from the identity that matches below, so it alone causes the
    // refusal.
    identity.processID = 0;
    EXPECT_FALSE(SignedProcessIdentityPolicy::identityMatches(identity, Role::nativeHost, team));
    EXPECT_TRUE(SignedProcessIdentityPolicy::identityMatches(host(), Role::nativeHost, team));
}

}  // namespace
}  // namespace tavro
