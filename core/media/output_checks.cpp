/*
 * Turns a path into a FileCheck by stages that run from cheap to costly: file type, size, then a
 * duration asked of a child ffprobe process. The first stage that settles the matter picks the
 * verdict. The file's identity is taken before the probe runs and compared with the one at the
 * path afterwards, so a file replaced meanwhile gets the changed-file result instead of a verdict
 * on other contents. Invalid is kept for findings about the file itself; a check that could not
 * decide is inconclusive.
 */
#include "core/media/output_checks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "core/media/child_process_runner.h"
#include "core/media/media_process.h"
#include "core/platform/file_attributes.h"
#include "core/util/cancellation.h"

namespace tavro::Completeness {

namespace {

// Must stay in lower case: they are searched for in text that was lowercased first, so a capital
// here would never match.
constexpr std::array<std::string_view, 3> unreadableMarkers{
    "invalid data found when processing input",
    "moov atom not found",
    "ebml header parsing failed",
};

FileCheck missingFile() {
    FileCheck check = FileCheck::make(false, 0, std::nullopt, false, "file missing", FileCheck::Verdict::invalid);
    check.observedMissing = true;
    return check;
}

// A file that still exists counts as complete although the verdict is open, the same shape that
// inconclusive() gives.
FileCheck changedFile(bool exists, std::int64_t bytes) {
    return FileCheck::make(exists, bytes, std::nullopt, exists, changedFileReason, FileCheck::Verdict::inconclusive);
}

// Folds only A to Z by value, so the bytes of multi-byte characters pass through unchanged and the
// locale has no say.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns a view into `text`, which must outlive it. Text of nothing but white space gives an
// empty view; " 12.5\n" gives "12.5".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// A plain decimal number, read the same whatever the process locale.
std::optional<double> parseNumber(std::string_view text) {
    // from_chars takes a leading minus but not a plus, so the plus is dropped by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "12.5" passes, "12.5s" stops at the "s" and is
    // refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

FileCheck inconclusive(bool exists, std::int64_t bytes) {
    return FileCheck::make(exists, bytes, std::nullopt, exists, toolUnavailableReason,
                           FileCheck::Verdict::inconclusive);
}

ProbeResult probeDuration(const std::filesystem::path& path, const std::filesystem::path& probe,
                          double timeoutSeconds, std::stop_token token) {
    static const BootClock bootClock;
    return probeDuration(path, probe, timeoutSeconds, std::move(token), bootClock);
}

ProbeResult probeDuration(const std::filesystem::path& path, const std::filesystem::path& probe,
                          double timeoutSeconds, std::stop_token token, const MonotonicClock& clock) {
    ChildProcessRequest request;
    request.executable = probe;
    // These options make ffprobe print the bare value without a section header or key, which is
    // what parseNumber() needs. The "file:" prefix also keeps a name that starts with a dash from
    // being read as an option.
    request.arguments = {"-v", "error", "-show_entries", "format=duration", "-of",
                         "default=noprint_wrappers=1:nokey=1", "-protocol_whitelist", "file",
                         "file:" + path.string()};
    // Both values go through the same conversion before they are compared, so the floor holds for
    // the time the process is really given.
    request.timeout = std::max(MediaProcess::timeoutMilliseconds(timeoutSeconds),
                               MediaProcess::timeoutMilliseconds(minimumProbeSeconds));
    request.standardOutput = {probeOutputLimit, OutputCapture::Overflow::fail};
    request.standardError = {probeErrorTailBytes, OutputCapture::Overflow::keepTail};

    const ProbeResult unavailable{ProbeResult::Kind::unavailable, 0};
    ChildProcessResult result;
    try {
        result = runChildProcess(request, std::move(token), clock);
    } catch (const std::system_error&) {
        return unavailable;  // no such tool, or not executable
    } catch (const CancellationError&) {
        // A stop does not leave as an exception; a caller that must tell it from a missing tool
        // has to look at its own token.
        return unavailable;
    }
    // A run that did not end in an ordinary exit says nothing about the file.
    if (result.outcome != ChildProcessResult::Outcome::exited) return unavailable;
    // A failing exit blames the file only when a known marker is in the error text. Other failures
    // stay unavailable, so a good file is not called invalid because the tool had trouble.
    if (result.exitStatus != 0) {
        const std::string errors = asciiLowercased(result.standardError);
        for (auto marker : unreadableMarkers)
            if (errors.find(marker) != std::string::npos) return {ProbeResult::Kind::unreadable, 0};
        return unavailable;
    }
    auto seconds = parseNumber(trimmed(result.standardOutput));
    // from_chars also accepts "inf" and "nan", hence the finite test. The "N/A" that ffprobe
    // prints for an unknown duration fails to parse and ends here too.
    if (!seconds || !std::isfinite(*seconds)) return unavailable;
    return {ProbeResult::Kind::duration, *seconds};
}

FileCheck inspect(const std::filesystem::path& path, const std::optional<std::filesystem::path>& probe,
                  std::int64_t minimumBytes, double probeTimeoutSeconds, std::stop_token token) {
    static const BootClock bootClock;
    return inspect(path, probe, minimumBytes, probeTimeoutSeconds, std::move(token), bootClock);
}

FileCheck inspect(const std::filesystem::path& path, const std::optional<std::filesystem::path>& probe,
                  std::int64_t minimumBytes, double probeTimeoutSeconds, std::stop_token token,
                  const MonotonicClock& clock) {
    std::error_code error;
    auto attributes = readFileAttributes(path, error);
    if (!attributes) {
        // These two errors prove that nothing lies at the path. Others, such as a denied folder,
        // only mean that it could not be looked at.
        if (error.value() == ENOENT || error.value() == ENOTDIR) return missingFile();
        return inconclusive(fileExistsFollowingLinks(path), 0);
    }
    if (attributes->type == FileAttributes::Type::symbolicLink)
        return FileCheck::make(true, 0, std::nullopt, false, symbolicLinkReason, FileCheck::Verdict::inconclusive);
    // A type that could not be determined passes this test and is left to the identity step.
    if (attributes->type && attributes->type != FileAttributes::Type::regular)
        return FileCheck::make(true, 0, std::nullopt, false, "not a regular file", FileCheck::Verdict::invalid);

    // Built from the attributes already read, so type, size and identity all describe the same
    // moment.
    auto identity = FileIdentity::fromAttributes(*attributes);
    if (!identity) return inconclusive(true, 0);

    FileCheck check;
    // A file of exactly `minimumBytes` passes: with a limit of 16384, one of 16383 bytes is
    // refused.
    if (identity->bytes < minimumBytes) {
        check = FileCheck::make(true, identity->bytes, std::nullopt, false,
                                "file too small (" + std::to_string(identity->bytes) + " bytes)",
                                FileCheck::Verdict::invalid);
    } else if (!probe) {
        check = FileCheck::make(true, identity->bytes, std::nullopt, true, "saved", FileCheck::Verdict::saved);
    } else {
        auto found = probeDuration(path, *probe, probeTimeoutSeconds, std::move(token), clock);
        switch (found.kind) {
            case ProbeResult::Kind::unavailable:
                check = inconclusive(true, identity->bytes);
                break;
            case ProbeResult::Kind::unreadable:
                check = FileCheck::make(true, identity->bytes, std::nullopt, false, "unreadable media",
                                        FileCheck::Verdict::invalid);
                break;
            case ProbeResult::Kind::duration:
                // Zero or a negative duration means that the container could be read but holds
                // nothing to play.
                if (found.seconds > 0) {
                    check = FileCheck::make(true, identity->bytes, found.seconds, true, "verified",
                                            FileCheck::Verdict::verified);
                } else {
                    check = FileCheck::make(true, identity->bytes, found.seconds, false, "no playable duration",
                                            FileCheck::Verdict::invalid);
                }
                break;
        }
    }
    // Has to be set before the call below, which can only confirm a check that carries an
    // identity.
    check.identity = identity;
    return revalidated(check, path);
}

FileCheck revalidated(const FileCheck& check, const std::filesystem::path& path) {
    const auto current = FileIdentity::read(path);
    if (check.identity && current && *check.identity == *current) {
        if (!check.observedMissing || !fileExistsFollowingLinks(path)) return check;
        return changedFile(true, current->bytes);
    }
    // An identity that cannot be read does not prove that the file is gone, so existence is asked
    // for separately; the size is then given as 0.
    const bool exists = fileExistsFollowingLinks(path);
    return changedFile(exists, current ? current->bytes : 0);
}

}  // namespace tavro::Completeness
