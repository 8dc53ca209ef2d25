#include "core/media/ffmpeg_runner.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/media/child_process_runner.h"
#include "core/media/media_process.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "core/util/disk_full.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace tavro::FFmpegRunner {

namespace {

std::string exitMessage(const std::string& status, const std::string& standardError) {
    const std::string detail = sanitizeStderr(text::fromScalars(text::scalars(standardError)));
    std::string message = "ffmpeg exit " + status;
    if (!detail.empty()) message += ": " + detail;
    return message;
}

}  // namespace

namespace {

std::string runRequest(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
                       std::optional<double> timeoutSeconds, std::stop_token token,
                       const std::vector<int>& passedDescriptors, std::int64_t standardOutputBytes) {
    throwIfCancelled(token);

    ChildProcessRequest request;
    request.executable = ffmpeg;
    request.arguments = arguments;
    request.passedDescriptors = passedDescriptors;
    if (timeoutSeconds) {
        const auto timeout = MediaProcess::timeoutMilliseconds(*timeoutSeconds);
        if (timeout != std::chrono::milliseconds::max()) request.timeout = timeout;
    }
    request.standardOutput = {standardOutputBytes,
                              standardOutputBytes > 0 ? OutputCapture::Overflow::keepTail
                                                      : OutputCapture::Overflow::keepHead};
    request.standardError = {stderrTailBytes, OutputCapture::Overflow::keepTail};

    ChildProcessResult result;
    try {
        result = runChildProcess(request, token);
    } catch (const std::system_error& error) {
        throw EngineError::remux(std::string("could not start ffmpeg: ") + error.code().message());
    }

    if (result.outcome == ChildProcessResult::Outcome::timedOut) throw EngineError::remux("ffmpeg timed out");
    // Only an exit status of 0 that ffmpeg itself reported is success: after
    // an output cap (cannot happen with keep-head/tail) or a wait that failed
    // the status is unknown. ffmpeg's answer is complete once it exited, so
    // pipes a descendant kept open do not change it.
    // The cause is at the end of ffmpeg's text, after its statistics; the
    // whole kept tail is searched, not the shortened detail. A write that
    // found no space fails the run even when ffmpeg exits with 0, as it does
    // when only its trailer could not be written: the file is cut short.
    if (DiskFull::isNamedIn(result.standardError)) {
        const std::string status =
            result.signal != 0 ? std::to_string(result.signal) : std::to_string(result.exitStatus);
        throw EngineError::remux(std::string(DiskFull::sentence))
            .withDiagnostic(exitMessage(status, result.standardError));
    }
    if (result.childExitedWithZero()) return std::move(result.standardOutput);
    if (result.signal != 0) {
        // As the exit status of a process ended by a signal is reported
        // elsewhere: the signal's number.
        throw EngineError::remux(exitMessage(std::to_string(result.signal), result.standardError));
    }
    if (result.exitStatus == ChildProcessResult::unknownExitStatus)
        throw EngineError::remux(exitMessage("status unknown", result.standardError));
    throw EngineError::remux(exitMessage(std::to_string(result.exitStatus), result.standardError));
}

}  // namespace

void run(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
         std::optional<double> timeoutSeconds, std::stop_token token, const std::vector<int>& passedDescriptors) {
    runRequest(ffmpeg, arguments, timeoutSeconds, std::move(token), passedDescriptors, 0);
}

std::string runKeepingOutput(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
                             std::optional<double> timeoutSeconds, std::stop_token token,
                             std::int64_t standardOutputBytes) {
    return runRequest(ffmpeg, arguments, timeoutSeconds, std::move(token), {}, standardOutputBytes);
}

std::optional<double> progressOutputSeconds(std::string_view progress) {
    constexpr std::string_view key = "out_time_us=";
    std::optional<double> seconds;
    std::size_t start = 0;
    while (start < progress.size()) {
        const std::size_t end = std::min(progress.find('\n', start), progress.size());
        std::string_view line = progress.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(key)) {
            const std::string_view digits = line.substr(key.size());
            std::int64_t microseconds = 0;
            const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), microseconds);
            const bool number = error == std::errc() && at == digits.data() + digits.size() && !digits.empty();
            seconds = number && microseconds > 0 ? std::optional(static_cast<double>(microseconds) / 1e6)
                                                 : std::nullopt;
        }
        start = end + 1;
    }
    return seconds;
}

std::string sanitizeStderr(std::string_view input) {
    static const Regex whitespace("\\s+");
    static const Regex address("(?:https?|socks(?:4a?|5h?))://\\S+", Regex::CaseInsensitive);
    static const Regex credentials("[A-Za-z0-9._%+-]+:[^\\s@]+@");

    std::string cleaned = text::trimmed(whitespace.replaceAll(input, " "));
    if (cleaned.empty()) return cleaned;
    cleaned = address.replaceAll(cleaned, "<url>");
    cleaned = credentials.replaceAll(cleaned, "<credentials>@");
    const std::u32string characters = text::scalars(cleaned);
    if (characters.size() > detailCharacters) {
        return text::fromScalars(std::u32string_view(characters).substr(characters.size() - detailCharacters));
    }
    return cleaned;
}

std::string inputArgument(const std::filesystem::path& path) {
    return "file:" + std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace tavro::FFmpegRunner
