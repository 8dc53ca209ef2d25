/*
 * Gathers what is known of a socket peer, works out which programs may connect and judges one
 * against the other. normalizePath is the common ground: the expected list, the observed path and
 * both sides of the final comparison pass through it, so two spellings of one file compare equal.
 * Because it resolves links on disk, an answer can change when the files do.
 */
#include "core/auth/socket_peer_policy.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "core/auth/unix_peer_identity.h"
#include "core/platform/peer_credentials.h"

namespace tavro {

namespace fs = std::filesystem;

std::string_view rawValue(SocketPeerRejectionReason reason) {
    switch (reason) {
    case SocketPeerRejectionReason::invalidProcessID: return "invalidProcessID";
    case SocketPeerRejectionReason::userMismatch: return "userMismatch";
    case SocketPeerRejectionReason::groupMismatch: return "groupMismatch";
    case SocketPeerRejectionReason::unresolvedExecutablePath: return "unresolvedExecutablePath";
    case SocketPeerRejectionReason::unexpectedExecutablePath: return "unexpectedExecutablePath";
    }
    return "unexpectedExecutablePath";
}

namespace {

// A NUL inside the text would end the path early in a system call that takes a C string, so the
// file reached could differ from the text compared.
bool usablePath(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

std::optional<std::string> SocketPeerPolicy::normalizePath(std::string_view path) {
    if (!usablePath(path)) return std::nullopt;
    std::error_code error;
    // weakly_canonical resolves the leading part that exists and appends the rest, so a program
    // that is not installed yet still gets a path to compare.
    const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
    if (error) return std::nullopt;
    // lexically_normal keeps a trailing separator, so "/opt/app/" needs the loop below to become
    // "/opt/app"; the size test leaves the root "/" whole.
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!usablePath(text)) return std::nullopt;
    return text;
}

std::optional<std::string> SocketPeerPolicy::expectedSafariExtensionPath(std::string_view appExecutablePath) {
    // Links are resolved before the folder is taken, so the layout is judged where the real
    // executable lies, not where a link to it lies.
    const auto app = normalizePath(appExecutablePath);
    if (!app) return std::nullopt;
    const fs::path folder = fs::path(*app).parent_path();
    const std::string program(safariExtensionProgramName);
    const fs::path appex = fs::path(program + ".appex") / "Contents" / "MacOS" / program;
    if (folder.filename() == "MacOS") return (folder.parent_path() / "PlugIns" / appex).string();
    if (folder.filename() == "bin") return (folder / program).string();
    return (folder / appex).string();
}

std::vector<std::string> SocketPeerPolicy::expectedHostPaths(
    std::string_view appExecutablePath, const std::optional<std::string>& additionalHostPath,
    bool includeSafariExtension, const std::vector<std::string>& additionalAllowedPaths) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    // Normalises again because a joined path may itself be a link. The set finds duplicates while
    // the vector keeps the order, so the first occurrence stays.
    auto add = [&](const std::optional<std::string>& path) {
        if (!path) return;
        auto normalized = normalizePath(*path);
        if (normalized && seen.insert(*normalized).second) result.push_back(std::move(*normalized));
    };
    if (const auto app = normalizePath(appExecutablePath)) {
        add((fs::path(*app).parent_path() / std::string(hostProgramName)).string());
        if (includeSafariExtension) add(expectedSafariExtensionPath(*app));
    }
    if (additionalHostPath) {
        const auto host = normalizePath(*additionalHostPath);
        // The name is tested after links are resolved: a link called TavroHost that leads to
        // another program is dropped, and a link of another name that leads to TavroHost is kept.
        if (host && lastComponent(*host) == hostProgramName) add(host);
    }
    for (const auto& extra : additionalAllowedPaths) {
        const auto resolved = normalizePath(extra);
        if (!resolved) continue;
        const std::string name = lastComponent(*resolved);
        if (name == hostProgramName || name == safariExtensionProgramName) add(resolved);
    }
    return result;
}

SocketPeerDecision SocketPeerPolicy::evaluate(const SocketPeerObservation& observation, std::uint32_t currentUserID,
                                              std::optional<std::uint32_t> currentGroupID,
                                              const std::vector<std::string>& expectedHostPaths) {
    using Reason = SocketPeerRejectionReason;
    if (observation.processID <= 0) return SocketPeerDecision::reject(Reason::invalidProcessID);
    if (observation.effectiveUserID != currentUserID) return SocketPeerDecision::reject(Reason::userMismatch);
    if (observation.effectiveGroupID && currentGroupID && *observation.effectiveGroupID != *currentGroupID) {
        return SocketPeerDecision::reject(Reason::groupMismatch);
    }
    if (!observation.executablePath || !usablePath(*observation.executablePath)) {
        return SocketPeerDecision::reject(Reason::unresolvedExecutablePath);
    }
    // A well-formed path that cannot be resolved leaves peer empty and ends in
    // unexpectedExecutablePath, not in unresolvedExecutablePath.
    const auto peer = normalizePath(*observation.executablePath);
    // Two empty optionals compare equal, so without this test an unresolvable peer would match an
    // unresolvable expected path and be accepted.
    if (peer) {
        for (const auto& expected : expectedHostPaths) {
            if (normalizePath(expected) == peer) return SocketPeerDecision::accept();
        }
    }
    return SocketPeerDecision::reject(Reason::unexpectedExecutablePath);
}

std::optional<std::string> SocketPeerPolicy::resolveExecutablePath(std::int32_t processID) {
    const auto path = processExecutablePath(processID);
    if (!path) return std::nullopt;
    return normalizePath(*path);
}

SocketPeerObservation SocketPeerPolicy::observeSocketPeer(int socketFD) {
    if (socketFD < 0) throw UnixPeerIdentityError::invalidDescriptor();
    PeerProcess peer;
    try {
        peer = readPeerProcess(socketFD);
    } catch (const std::system_error& error) {
        throw UnixPeerIdentityError::credentialLookupFailed(error.code().value());
    }
    if (peer.credentials.processID <= 0) throw UnixPeerIdentityError::invalidIdentity();
    SocketPeerObservation observation;
    observation.effectiveUserID = peer.credentials.userID;
    observation.effectiveGroupID = peer.credentials.groupID;
    observation.processID = peer.credentials.processID;
    // An unreadable or unresolvable path is no error here: the field stays absent, and evaluate
    // answers unresolvedExecutablePath once the identity rules have passed.
    if (peer.executablePath) observation.executablePath = normalizePath(*peer.executablePath);
    return observation;
}

}  // namespace tavro
