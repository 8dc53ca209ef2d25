#pragma once
// Who may talk on the application's local sockets: a process of the same
// user (and group, where both are known) whose executable, links resolved,
// is one of the programs installed beside the application. Nothing here
// keeps state; every answer is computed afresh.
//
// Expected programs, relative to the folder of the application executable:
// the native-messaging host `TavroHost` in that same folder; the Safari
// web-extension program at "PlugIns/TavroSafariExtension.appex/Contents/
// MacOS/TavroSafariExtension" below the folder's parent when the folder is a
// bundle's "MacOS", at "TavroSafariExtension" in the same folder when it is
// an install folder's "bin" (where all three programs sit side by side), and
// at "TavroSafariExtension.appex/Contents/MacOS/TavroSafariExtension" in the
// same folder otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavro {

struct SocketPeerObservation {
    std::uint32_t effectiveUserID = 0;
    std::optional<std::uint32_t> effectiveGroupID;  // absent when unknown
    std::int32_t processID = 0;
    std::optional<std::string> executablePath;  // absent when it could not be read

    bool operator==(const SocketPeerObservation&) const = default;
};

enum class SocketPeerRejectionReason {
    invalidProcessID,
    userMismatch,
    groupMismatch,
    unresolvedExecutablePath,
    unexpectedExecutablePath,
};

// The case name; what the listener writes into its log.
std::string_view rawValue(SocketPeerRejectionReason reason);

struct SocketPeerDecision {
    // Absent means accept.
    std::optional<SocketPeerRejectionReason> rejection;

    static SocketPeerDecision accept() { return {}; }
    static SocketPeerDecision reject(SocketPeerRejectionReason reason) { return {reason}; }
    bool accepted() const { return !rejection; }
    bool operator==(const SocketPeerDecision&) const = default;
};

namespace SocketPeerPolicy {

inline constexpr std::string_view hostProgramName = "TavroHost";
inline constexpr std::string_view safariExtensionProgramName = "TavroSafariExtension";

// An absolute path with its symbolic links resolved as far as they exist and
// "." and ".." components and repeated or trailing separators removed. None
// for an empty text, one that does not begin with "/", one holding a NUL and
// one that cannot be resolved (a loop of links, an unreadable folder).
std::optional<std::string> normalizePath(std::string_view path);

// Where the Safari web-extension program of this application executable
// sits (header comment); none when the executable path does not normalise.
std::optional<std::string> expectedSafariExtensionPath(std::string_view appExecutablePath);

// The normalised paths allowed to connect, each once, in this order: the host
// beside the application executable, the Safari program when asked for, the
// extra host path when it names `TavroHost`, then every extra allowed path
// that is absolute, free of NUL and resolves to a program named `TavroHost`
// or `TavroSafariExtension`. Anything else is dropped.
std::vector<std::string> expectedHostPaths(std::string_view appExecutablePath,
                                           const std::optional<std::string>& additionalHostPath,
                                           bool includeSafariExtension,
                                           const std::vector<std::string>& additionalAllowedPaths);

// The first rule that applies decides: a process identifier of 0 or below,
// another user, another group (when both groups are known), an executable
// path that is missing, empty, relative or holds a NUL, and finally whether
// the resolved path is one of the resolved expected paths.
SocketPeerDecision evaluate(const SocketPeerObservation& observation, std::uint32_t currentUserID,
                            std::optional<std::uint32_t> currentGroupID,
                            const std::vector<std::string>& expectedHostPaths);

// The normalised executable path of a process, read while the process is
// held (platform/peer_credentials.h); none for an identifier of 0 or below, a
// process that is gone or changed, and an executable deleted since it started.
std::optional<std::string> resolveExecutablePath(std::int32_t processID);

// The peer of a connected socket with its executable read from the peer
// process itself, never from whatever process holds its number by the time
// of the read. Throws UnixPeerIdentityError as
// UnixPeerIdentityObserver::observe does.
SocketPeerObservation observeSocketPeer(int socketFD);

}  // namespace SocketPeerPolicy

}  // namespace tavro
