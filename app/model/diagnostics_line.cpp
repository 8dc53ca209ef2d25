/*
 * Builds two kinds of status line from segments joined by one separator: one for the tools,
 * browser host and socket, one for a single job. lookUp() does the probing and diagnosticsLine()
 * only formats what it found, so a later change on disk shows only after another lookUp().
 * fileStatusLine() uses no findings.
 */
#include "app/model/diagnostics_line.h"

#include <system_error>
#include <vector>

#include "app/bridge/host_installer.h"
#include "app/model/app_paths.h"
#include "core/model/display_formats.h"
#include "core/model/file_confidence.h"

namespace tavro {

namespace {

// The separator goes in only once the line has text, so none leads or trails when the segments are
// not empty. No segments give an empty line.
std::string joined(const std::vector<std::string>& segments) {
    std::string line;
    for (const auto& segment : segments) {
        if (!line.empty()) line += DiagnosticsTexts::separator;
        line += segment;
    }
    return line;
}

}  // namespace

DiagnosticsFindings DiagnosticsFindings::lookUp(const AppPaths& paths, const HostInstallLayout& layout,
                                                const std::optional<std::filesystem::path>& hostSocket) {
    DiagnosticsFindings findings;
    findings.ffprobe = paths.ffprobeURL().has_value();
    findings.ffmpeg = paths.ffmpegURL().has_value();
    findings.ytdlp = paths.ytdlpURL().has_value();
    // The runtime is reported only as part of the yt-dlp segment, so without yt-dlp the search for
    // it is skipped.
    if (findings.ytdlp) {
        if (const auto runtime = paths.jsRuntime()) findings.jsRuntimeName = runtime->name;
    }
    try {
        findings.hostPath = HostInstaller::bundledHostPath(layout);
    } catch (...) {
        // Not installed beside the application: the line says so.
    }
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link counts as present. True
    // means that something has this name, not that anyone is listening. The error code keeps a
    // failed lookup from throwing.
    findings.socketPresent = hostSocket && std::filesystem::exists(std::filesystem::symlink_status(*hostSocket, error));
    return findings;
}

std::string diagnosticsLine(const DiagnosticsFindings& findings) {
    using namespace DiagnosticsTexts;
    std::vector<std::string> segments{std::string(version)};
    segments.emplace_back(findings.ffprobe ? ffprobeFound : ffprobeMissing);
    segments.emplace_back(findings.ffmpeg ? ffmpegFound : ffmpegMissing);
    // One segment covers three cases; with the runtime "node" it reads "yt-dlp: found (node)".
    if (!findings.ytdlp)
        segments.emplace_back(ytdlpMissing);
    else if (findings.jsRuntimeName)
        segments.push_back("yt-dlp: found (" + *findings.jsRuntimeName + ")");
    else
        segments.emplace_back(ytdlpNoRuntime);
    segments.push_back(findings.hostPath ? "host: " + *findings.hostPath : std::string(hostMissing));
    segments.emplace_back(findings.socketPresent ? socketPresent : socketAbsent);
    return joined(segments);
}

std::string fileStatusLine(const JobSummary& job, bool isChecking) {
    // Until a job is done, its progress label is the whole line.
    if (job.state != JobSummary::State::done) return job.progressLabel();
    const FileConfidence confidence = job.fileConfidence(isChecking);
    std::vector<std::string> segments{std::string(confidenceTitle(confidence))};
    if (job.fileBytes) segments.push_back(Completeness::formatBytes(*job.fileBytes));
    // The duration is shown only for a verified file, even when the job has one for a lesser
    // confidence.
    if (confidence == FileConfidence::verified && job.durationSeconds)
        segments.push_back(Completeness::formatDuration(*job.durationSeconds));
    if (const auto message = JobSummary::compactMessage(job.message)) segments.push_back(*message);
    return joined(segments);
}

}  // namespace tavro
