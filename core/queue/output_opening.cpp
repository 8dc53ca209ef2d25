/*
 * Decides in two separate stages what may be opened: first whether the row's resolved path lies
 * under a permitted folder, then whether the file's type, mode, extension and probed content make
 * it media. Folder and file paths are both resolved before they are compared as text.
 */
#include "core/queue/output_opening.h"

#include <sys/stat.h>

#include "core/media/child_process_runner.h"
#include "core/media/media_probe.h"
#include "core/queue/local_playback.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

namespace MediaCheck {
inline constexpr std::chrono::seconds timeout{20};
inline constexpr std::int64_t outputLimit = 1'048'576;
}  // namespace MediaCheck

// weakly_canonical also accepts a folder that does not exist yet, resolving the part that does.
std::optional<std::string> resolvedFolder(const std::optional<std::string>& folder) {
    if (!folder || folder->empty()) return std::nullopt;
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::path(*folder), error);
    if (error) return std::nullopt;
    std::string text = resolved.string();
    // The slash makes the later prefix test stop at a component boundary: "/data/out/" does not
    // match "/data/outside/a.mp4".
    if (!text.ends_with('/')) text += '/';
    return text;
}

}  // namespace

std::vector<std::string> allowedOutputFolders(const JobSummary& row, const fs::path& outputDirectory,
                                              const DownloadWorkspaceDefinitions& definitions) {
    std::vector<std::string> folders;
    const auto add = [&](const std::optional<std::string>& folder) {
        if (auto resolved = resolvedFolder(folder)) folders.push_back(std::move(*resolved));
    };
    add(outputDirectory.string());
    if (row.destination) add(row.destination->folder);
    add(row.admittedFolder);
    for (const auto& category : definitions.categories) add(category.folder);
    return folders;
}

std::optional<fs::path> openableOutput(const JobSummary& row, const std::vector<std::string>& allowedFolders) {
    // `verified` is optional, so a row without a verdict passes; only an explicit false is
    // refused.
    if (row.state != JobSummary::State::done || row.verified == false || !row.path || row.path->empty())
        return std::nullopt;
    std::error_code error;
    const fs::path file = fs::canonical(fs::path(*row.path), error);
    if (error || !fs::exists(file, error) || fs::is_directory(file, error)) return std::nullopt;
    const std::string text = file.string();
    for (const auto& folder : allowedFolders)
        if (text.starts_with(folder)) return file;
    return std::nullopt;
}

bool isDesktopPlayableMedia(const fs::path& file, const std::optional<fs::path>& ffprobe) {
    if (!ffprobe || !LocalPlayback::isPlayable(file.string())) return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link is refused here; a path from openableOutput
    // is already resolved.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return false;

    ChildProcessRequest request;
    request.executable = *ffprobe;
    // The "file:" prefix keeps ffprobe from reading a colon in the name as a protocol.
    request.arguments = {"-v", "quiet", "-protocol_whitelist", "file", "-print_format", "json",
                         "-show_streams", "-show_format", "file:" + file.string()};
    request.timeout = MediaCheck::timeout;
    request.standardOutput = {MediaCheck::outputLimit, OutputCapture::Overflow::fail};
    request.standardError = {0, OutputCapture::Overflow::keepHead};
    try {
        const ChildProcessResult result = runChildProcess(request);
        if (!result.succeeded()) return false;
        const MediaStreamSummary summary = MediaEditor::parseStreamSummary(result.standardOutput);
        if (!summary.hasAudio && !summary.hasVideo) return false;
        // A playlist can report streams of the files it points to, so having audio or video is not
        // enough.
        return !MediaEditor::isPlaylistFormat(MediaEditor::parseFormatName(result.standardOutput));
    } catch (const std::exception&) {
        // An exception while running the probe or parsing its output counts as a refusal.
        return false;
    }
}

}  // namespace tavro
