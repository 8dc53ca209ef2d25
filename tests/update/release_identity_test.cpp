// The build's release identity, its key table and its public endpoints. The
// test build is a development build: no team, no keys.

#include "core/update/release_identity.h"

#include <gtest/gtest.h>

#include "core/update/build_constants.h"
#include "core/update/public_urls.h"
#include "core/update/update_signing_keys.h"
#include "core/util/base64.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Error = TavroReleaseIdentityError;

// The plain getter reports a missing team as an empty optional, while the require form turns the
// same absence into an exception. Its kind is missing, not invalid, because no value was compiled
// in at all.
TEST(TavroReleaseIdentityTest, ADevelopmentBuildHasNoTeam) {
    EXPECT_FALSE(TavroReleaseIdentityGenerated::teamIdentifier().has_value());
    EXPECT_FALSE(TavroReleaseIdentity::teamIdentifier().has_value());
    try {
        TavroReleaseIdentity::requireTeamIdentifier();
        FAIL() << "a team appeared";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::missingTeamIdentifier);
        EXPECT_EQ(error.userMessage(), "The Tavro release team identifier is not configured in this build.");
    }
}

// A valid value is ten ASCII characters, upper-case letters or digits. The rows break that by
// case, by an inner, leading or trailing blank, and by length. The one with \xc3\x89 reads as ten
// characters but is eleven bytes, and the second of its last two is no ASCII letter either.
TEST(TavroReleaseIdentityTest, AValueOfTheWrongShapeReadsAsAbsent) {
    for (const char* value : {"ABCDE1234a", "ABCDE 1234", "ABCDE1234\xc3\x89", "ABCDE1234", "ABCDE123456",
                              "ABCDE12345\n", " ABCDE12345", ""}) {
        EXPECT_FALSE(TavroReleaseIdentityPolicy::isValidTeamIdentifier(value)) << value;
        EXPECT_FALSE(TavroReleaseIdentity::teamIdentifier(std::string_view(value)).has_value()) << value;
        try {
            TavroReleaseIdentity::requireTeamIdentifier(std::string_view(value));
            FAIL() << value;
        } catch (const Error& error) {
            // A value that is present but malformed is reported as invalid, and so is the empty
            // string. Only a build without any value gives the missing kind.
            EXPECT_EQ(error.kind(), Error::Case::invalidTeamIdentifier) << value;
            EXPECT_EQ(error.userMessage(), "The compiled Tavro release team identifier is invalid.");
        }
    }
}

TEST(TavroReleaseIdentityTest, AValidValueComesBackUnchanged) {
    EXPECT_EQ(TavroReleaseIdentity::teamIdentifier(std::string_view("AB12CD34EF")), "AB12CD34EF");
    EXPECT_EQ(TavroReleaseIdentity::requireTeamIdentifier(std::string_view("AB12CD34EF")), "AB12CD34EF");
}

TEST(UpdateSigningKeysTest, ADevelopmentBuildTrustsNoKey) {
    EXPECT_TRUE(GeneratedUpdateSigningKeys::texts().empty());
    EXPECT_TRUE(UpdateSigningKeys::trusted().empty());
    // Compares addresses, not contents: two empty tables would be equal whichever one was
    // returned.
    EXPECT_EQ(&UpdateSigningKeys::activeTrusted(), &UpdateSigningKeys::trusted());
    EXPECT_TRUE(UpdateSigningKeys::stagingTrusted().empty());
}

TEST(UpdateSigningKeysTest, KeyTextsDecodeToThirtyTwoBytesOrNotAtAll) {
    const std::string key(32, '\x07');
    const std::string text = base64::encode(key);
    // 32 bytes make ten groups of three and two left over, so eleven groups of four characters,
    // the last one padded with a single equals sign.
    ASSERT_EQ(text.size(), 44u);
    using Text = GeneratedUpdateSigningKeys::KeyText;
    const Text good[] = {{"tavro-release-signing-2025", text}};
    const auto table = UpdateSigningKeys::decode(good);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->at("tavro-release-signing-2025"), key);

    // 31 bytes also encode to 44 characters, only with two padding signs. The length of the text
    // cannot tell the two apart, so the decoded size has to be checked. The 43-character row below
    // is the good text without its padding.
    const std::string shortKey = base64::encode(std::string(31, 'x'));
    for (const Text& bad : {Text{"k", shortKey}, Text{"k", "not base64"}, Text{"k", text.substr(0, 43)}}) {
        const Text one[] = {bad};
        EXPECT_FALSE(UpdateSigningKeys::decode(one).has_value()) << bad.base64Key;
    }
    // A repeated identifier refuses the whole table, even though both rows hold the same key and
    // would not contradict each other.
    const Text repeated[] = {{"k", text}, {"k", text}};
    EXPECT_FALSE(UpdateSigningKeys::decode(repeated).has_value());
}

TEST(PublicURLsTest, EveryEndpointIsHttpsOnTheBuildHost) {
    EXPECT_EQ(PublicURLs::origin(), "https://" + std::string(PublicURLs::host()));
    EXPECT_EQ(PublicURLs::appFeed(), PublicURLs::activeAppFeed());
    const std::pair<const Url*, const char*> endpoints[] = {
        {&PublicURLs::install(), "/install.html"},
        {&PublicURLs::privacy(), "/privacy.html"},
        {&PublicURLs::appFeed(), "/app/latest.json"},
        {&PublicURLs::helperManifest(), "/helpers/latest.json"},
    };
    for (const auto& [url, path] : endpoints) {
        EXPECT_EQ(url->lowercasedScheme(), "https");
        // The left side is in lower case, so this also requires the build's host to be written in
        // lower case.
        EXPECT_EQ(url->lowercasedHost(), PublicURLs::host());
        EXPECT_EQ(url->path, path);
        EXPECT_FALSE(url->query.has_value());
        // Rebuilding the whole text catches whatever the parts above do not look at, such as a
        // port or a fragment.
        EXPECT_EQ(url->toString(), PublicURLs::origin() + path);
    }
}

}  // namespace
}  // namespace tavro
