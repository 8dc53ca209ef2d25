/*
 * Runs yt-dlp as a child process to list a page's formats, preview a collection, download media
 * and fetch subtitles. The helpers are resolved, a Command (arguments and environment) is built,
 * the child runs, and its output is parsed or its error text becomes an EngineError. Probes,
 * downloads and subtitle runs keep their cookie path in an ExtractorWorkFolder that must outlive
 * the child. Downloads read both streams line by line while the tool works, then look for the
 * finished file in the output folder. The version cache is guarded by its mutex.
 */
#include "core/extract/yt_dlp_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "core/extract/collection_dump.h"
#include "core/extract/extractor_arguments.h"
#include "core/extract/extractor_credentials.h"
#include "core/extract/extractor_dump.h"
#include "core/extract/extractor_error_log.h"
#include "core/extract/extractor_line_buffer.h"
#include "core/extract/extractor_progress.h"
#include "core/extract/extractor_work_folder.h"
#include "core/extract/page_extractor_errors.h"
#include "core/http/bandwidth_limiter.h"
#include "core/media/child_process_runner.h"
#include "core/media/media_process.h"
#include "core/model/engine_error.h"
#include "core/model/media_output_options.h"
#include "core/model/probe_format_limits.h"
#include "core/platform/held_temporary.h"
#include "core/util/cancellation.h"
#include "core/util/crypto.h"
#include "core/util/disk_full.h"
#include "core/util/redaction.h"
#include "core/util/text.h"

namespace tavro {

namespace fs = std::filesystem;

// Version answers by program key. An entry without a value means the question was asked and
// failed, which differs from having no entry: a failed program is not asked again while its key
// stays the same.
struct YtDlpExtractor::VersionCache {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>> byProgram;
};

namespace {

constexpr const char* cookieFileName = "cookies.txt";

std::string folderOf(const fs::path& program) { return program.parent_path().string(); }

// A program file's identity, so a tool replaced in place is asked again.
std::optional<std::string> programKey(const fs::path& program) {
    // stat follows links, so a link pointed at another program gives a new key even though the
    // path is unchanged. Without a readable file there is no key, and passesJsRuntime then treats
    // the version as unknown.
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return std::nullopt;
    return program.string() + "|" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

// A start failure, a timeout and a non-zero exit come back alike as no version, so a caller cannot
// tell them apart. This waits for a program, so it must not be called under the cache lock, where
// other threads would wait with it.
std::optional<std::string> askVersion(const YtDlpHelpers& helpers) {
    ChildProcessRequest request;
    request.executable = helpers.executable;
    request.arguments = {"--ignore-config", "--version"};
    request.timeout = YtDlpRunLimits::versionTimeout;
    request.standardOutput = {4096, OutputCapture::Overflow::keepHead};
    request.standardError = {4096, OutputCapture::Overflow::keepHead};
    try {
        auto result = runChildProcess(request);
        if (!result.succeeded()) return std::nullopt;
        return text::trimmed(result.standardOutput);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

bool isRegularFile(const fs::path& path) {
    struct stat info {};
    // lstat, so a symbolic link is not a regular file here, whatever it points to; the result
    // searches rely on this to pass over links.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::int64_t fileSize(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

bool isPlainOutputChoice(const std::optional<MediaOutput>& output) {
    return !output || (!output->audio && !output->subtitleLanguage && !output->subtitleFormat &&
                       !output->automaticSubtitles);
}

// Writes `bytes` over `target` so a reader sees the old file or the new one,
// never a part. Unlike private state, a sidecar beside the user's media gets
// the ordinary permissions of the user's files.
void replaceFileAtomically(const std::string& bytes, const fs::path& target) {
    // Made in the target's own folder because rename works within one file system; a temporary
    // elsewhere could fail with EXDEV.
    const HeldTemporary temporary = HeldTemporary::file(target.parent_path(), "sidecar", "", 0666);
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(temporary.descriptor(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename: after a power loss the new name could otherwise stand for a file
    // whose contents never reached the disk. The first error skips the steps after it, so the
    // target stays as it was.
    if (!error && ::fsync(temporary.descriptor()) != 0) error = errno;
    if (!error && ::rename(temporary.path().c_str(), target.c_str()) != 0) error = errno;
    if (error) throw std::system_error(error, std::generic_category(), "write " + target.string());
}

std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category(), "read " + path.string());
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "read " + path.string());
    return contents.str();
}

}  // namespace

YtDlpExtractor::YtDlpExtractor(Resolve resolve, ProxyProvider proxyProvider, YtDlpExtractorOptions options)
    : resolve_(std::move(resolve)),
      proxyProvider_(std::move(proxyProvider)),
      options_(std::move(options)),
      versions_(std::make_shared<VersionCache>()) {
    // The base must be settled before the sweep. The sweep runs once, here, and ignores failures,
    // so a missing base does not stop construction; the folder itself is made by the first run.
    if (options_.workBase.empty()) options_.workBase = ExtractorWorkFolder::defaultBase();
    ExtractorWorkFolder::sweep(options_.workBase);
}

YtDlpExtractor::YtDlpExtractor(YtDlpHelpers helpers, ProxyProvider proxyProvider, YtDlpExtractorOptions options)
    : YtDlpExtractor([helpers] { return std::optional<YtDlpHelpers>(helpers); }, std::move(proxyProvider),
                     std::move(options)) {}

std::optional<YtDlpHelpers> YtDlpExtractor::resolvedHelpers() const {
    return resolve_ ? resolve_() : std::nullopt;
}

std::optional<ResolvedProxy> YtDlpExtractor::resolvedProxy() const {
    return proxyProvider_ ? proxyProvider_() : std::nullopt;
}

void YtDlpExtractor::setVersionLookup(VersionLookup lookup) { versionLookup_ = std::move(lookup); }

const MonotonicClock& YtDlpExtractor::clock() const {
    static const BootClock bootClock;
    return options_.clock ? *options_.clock : bootClock;
}

// A yt-dlp too old for --js-runtimes stops on the unknown option, so the option is passed just
// when the version is known and recent enough. A lookup set with setVersionLookup goes round the
// cache; otherwise the cache is tried before the program is run.
bool YtDlpExtractor::passesJsRuntime(const YtDlpHelpers& helpers) const {
    if (!helpers.jsRuntime || !helpers.jsRuntimeName) return false;
    std::optional<std::string> version;
    if (versionLookup_) {
        version = versionLookup_(helpers);
    } else if (auto key = programKey(helpers.executable)) {
        {
            // The lock covers the map alone and is released before askVersion starts a program.
            // Two threads can therefore both miss and both ask; the later answer overwrites the
            // earlier one.
            std::lock_guard lock(versions_->mutex);
            auto found = versions_->byProgram.find(*key);
            if (found != versions_->byProgram.end()) return found->second &&
                                                          ytDlpVersionAtLeast(*found->second,
                                                                              YtDlpVersions::jsRuntimesSince);
        }
        version = askVersion(helpers);
        std::lock_guard lock(versions_->mutex);
        versions_->byProgram[*key] = version;
    }
    return version && ytDlpVersionAtLeast(*version, YtDlpVersions::jsRuntimesSince);
}

void YtDlpExtractor::appendToolArguments(const YtDlpHelpers& helpers, std::vector<std::string>& arguments) const {
    if (helpers.ffmpeg) arguments.insert(arguments.end(), {"--ffmpeg-location", folderOf(*helpers.ffmpeg)});
    if (passesJsRuntime(helpers))
        arguments.insert(arguments.end(), {"--js-runtimes", *helpers.jsRuntimeName + ":" + helpers.jsRuntime->string()});
}

std::string YtDlpExtractor::pageArgumentOrThrow(const Url& pageURL) const {
    auto argument = ExtractorArguments::pageArgument(pageURL);
    if (!argument) throw EngineError::badManifest("invalid source");
    return *argument;
}

// ---------------------------------------------------------------- probe

YtDlpExtractor::Command YtDlpExtractor::probeCommand(const YtDlpHelpers& helpers, const Url& pageURL,
                                                     const Source& source, const fs::path& cookieFile) const {
    Command command;
    auto& args = command.arguments;
    if (passesJsRuntime(helpers))
        args.insert(args.end(), {"--js-runtimes", *helpers.jsRuntimeName + ":" + helpers.jsRuntime->string()});
    args.insert(args.end(), {"--ignore-config", "--no-cache-dir", "-J", "--no-download", "--no-playlist", "--no-warnings"});
    if (helpers.ffmpeg) args.insert(args.end(), {"--ffmpeg-location", folderOf(*helpers.ffmpeg)});
    ExtractorCredentials::appendAuthArgs(args, source, pageURL, cookieFile);
    command.environment = ExtractorCredentials::processEnvironment();
    ExtractorCredentials::applyProxy(resolvedProxy(), args, command.environment);
    // Must come last: after "--" yt-dlp reads what follows as page addresses, so an option added
    // later would be taken for one, and an address starting with a dash is not taken for an
    // option.
    args.insert(args.end(), {"--", pageArgumentOrThrow(pageURL)});
    return command;
}

std::vector<Format> YtDlpExtractor::probe(const Url& pageURL, const Source& source, std::stop_token token) {
    return runProbe(pageURL, source, std::move(token)).formats;
}

ProbeResult YtDlpExtractor::probeMedia(const Url& pageURL, const Source& source, std::stop_token token) {
    return runProbe(pageURL, source, std::move(token));
}

ProbeResult YtDlpExtractor::runProbe(const Url& pageURL, const Source& source, std::stop_token token) {
    throwIfCancelled(token);
    auto helpers = resolvedHelpers();
    if (!helpers) throw EngineError::unsupported(std::string(PageExtractorErrors::missingHelpersMessage));
    // Tested before the command is built so that the user gets this advice; pageArgumentOrThrow
    // would report the same address as an invalid source.
    if (!ExtractorArguments::pageArgument(pageURL))
        throw EngineError::unsupported(
            "Quality checking is unavailable for this source. Check the installation guide or use the browser "
            "extension.");

    ExtractorWorkFolder work(options_.workBase, ExtractorWorkFolderNames::runPrefix);
    Command command = probeCommand(*helpers, pageURL, source, work.path() / cookieFileName);

    ChildProcessRequest request;
    request.executable = helpers->executable;
    request.arguments = std::move(command.arguments);
    request.environment = std::move(command.environment);
    request.timeout = options_.probeTimeout;
    // Overflow fails instead of cutting the text, since a JSON dump without its end cannot be
    // parsed; it arrives below as outputExceeded.
    request.standardOutput = {ProbeFormats::maximumDumpBytes, OutputCapture::Overflow::fail};
    request.standardError = {ProbeFormats::maximumErrorBytes, OutputCapture::Overflow::fail};
    request.terminationGrace = options_.terminationGrace;
    request.pollInterval = std::chrono::milliseconds(20);

    ChildProcessResult result;
    try {
        result = runChildProcess(request, token, clock());
    } catch (const std::system_error&) {
        throw EngineError::http("Could not start the page quality helper.");
    }
    switch (result.outcome) {
        case ChildProcessResult::Outcome::timedOut:
            throw EngineError::http("Quality check timed out.");
        case ChildProcessResult::Outcome::outputExceeded:
            throw EngineError::badManifest(std::string(ProbeFormats::invalidMessage));
        case ChildProcessResult::Outcome::outputNotClosed:
            throw EngineError::http("Quality helper output did not close.");
        case ChildProcessResult::Outcome::exited:
        case ChildProcessResult::Outcome::signalled:
            break;
    }
    if (result.succeeded()) return ExtractorDump::probeResult(result.standardOutput);

    // Text that is not valid UTF-8 is dropped. An empty text matches no phrase in map(), becomes
    // an http error and ends in the general message below.
    const std::string errorText = text::isValidUtf8(result.standardError) ? result.standardError : std::string();
    const EngineError mapped = PageExtractorErrors::map(errorText);
    // The tool's own words are not passed on for the drm, live and http kinds: fixed sentences
    // replace them. The download path differs and carries the redacted text.
    switch (mapped.kind()) {
        case EngineError::Case::drm:
            throw EngineError::drm("Protected media is not supported.");
        case EngineError::Case::live:
            throw EngineError::live("Live streams are not recorded.");
        case EngineError::Case::unsupported:
            throw EngineError::unsupported(ProbeFormats::safeMessage(mapped));
        case EngineError::Case::loginRequired:
            throw EngineError::loginRequired(ProbeFormats::safeMessage(mapped));
        case EngineError::Case::extractorOutdated:
            throw EngineError::extractorOutdated(ProbeFormats::safeMessage(mapped));
        default:
            throw EngineError::http(
                "Page quality check failed. Play the source in your browser and save through the extension.");
    }
}

// ---------------------------------------------------------------- collection preview

YtDlpExtractor::Command YtDlpExtractor::collectionPreviewCommand(const Url& collectionURL) const {
    Command command;
    // --flat-playlist lists the entries without opening each one, and 1:100 stops at the first
    // hundred. No source is passed in, so unlike a probe this command adds no sign-in arguments.
    command.arguments = {"--ignore-config", "--flat-playlist", "--playlist-items", "1:100",
                         "--dump-single-json", "--skip-download", "--no-warnings"};
    command.environment = ExtractorCredentials::processEnvironment();
    ExtractorCredentials::applyProxy(resolvedProxy(), command.arguments, command.environment);
    command.arguments.insert(command.arguments.end(), {"--", collectionURL.toString()});
    return command;
}

std::vector<CollectionItem> YtDlpExtractor::collectionPreview(const Url& collectionURL, std::stop_token token) {
    if (!CollectionDump::isAcceptableCollectionURL(collectionURL)) {
        throw EngineError::badManifest(std::string(CollectionPreviewMessages::badURL));
    }
    const auto helpers = resolvedHelpers();
    if (!helpers) throw EngineError::unsupported(std::string(PageExtractorErrors::missingHelpersMessage));
    Command command = collectionPreviewCommand(collectionURL);
    const std::string output =
        MediaProcess::run(helpers->executable, command.arguments, CollectionPreviewLimits::timeoutSeconds,
                          CollectionPreviewLimits::maximumDumpBytes, command.environment, std::move(token), clock());
    return collectionItems(output);
}

std::vector<CollectionItem> YtDlpExtractor::collectionItems(std::string_view output) {
    return CollectionDump::items(output);
}

// ---------------------------------------------------------------- download

std::filesystem::path YtDlpExtractor::download(const CaptureJob& job, const fs::path& outputDirectory,
                                               const ProgressCallback& onProgress,
                                               std::optional<std::int64_t> limitBytesPerSecond, std::stop_token token) {
    if (job.output) validate(*job.output, job.kind);
    auto pageURL = Url::parse(job.source.url);
    if (!pageURL) throw EngineError::badManifest("invalid source");
    const auto choice = pageSelectionChoice(job.selection);
    MediaOutput output;
    if (job.output) output = *job.output;
    // pageSelectionChoice leaves no trace of audioOnly, so it is turned into an output choice
    // here. An audio choice made in the output wins; an output with just a subtitle language keeps
    // it and gains the original audio.
    if (!output.audio && job.selection && job.selection->mode == Selection::Mode::audioOnly)
        output.audio = MediaOutput::Audio::original;
    PageDownloadRequest request{*pageURL,         job.source,         outputDirectory, PageExtractorNames::jobBaseName,
                                choice.maxHeight, choice.heightLimit, choice.formatId, limitBytesPerSecond};
    return downloadImpl(request, output, onProgress, true, std::move(token));
}

std::filesystem::path YtDlpExtractor::download(const PageDownloadRequest& request, const ProgressCallback& onProgress,
                                               std::stop_token token) {
    return downloadImpl(request, std::nullopt, onProgress, true, std::move(token));
}

std::filesystem::path YtDlpExtractor::download(const PageDownloadRequest& request,
                                               const std::optional<MediaOutput>& mediaOutput,
                                               const ProgressCallback& onProgress, std::stop_token token) {
    return downloadImpl(request, mediaOutput, onProgress, true, std::move(token));
}

YtDlpExtractor::Command YtDlpExtractor::downloadCommand(const YtDlpHelpers& helpers, const PageDownloadRequest& request,
                                                        const std::optional<MediaOutput>& mediaOutput,
                                                        const fs::path& cookieFile) const {
    std::vector<std::string> heightSelector;
    if (request.heightLimit) {
        if (request.maxHeight || request.formatId)
            throw EngineError::badManifest("conflicting explicit height selection");
        heightSelector = ExtractorArguments::heightLimitSelector(*request.heightLimit);
    }
    // A missing, zero or negative limit means full speed. A limit of 500000 gives one fragment at
    // a time and --limit-rate; a limit of 0 gives eight fragments and no rate option.
    const bool limited = request.limitBytesPerSecond && *request.limitBytesPerSecond >= 1;
    Command command;
    auto& args = command.arguments;
    // --newline ends each progress update with a line break, which the line-by-line reader in
    // downloadImpl needs; yt-dlp would otherwise redraw one line. --continue resumes a partial
    // file left by an earlier run.
    args = {"--ignore-config", "--no-playlist", "--no-warnings", "--newline", "--continue",
            "--concurrent-fragments", limited ? "1" : "8", "--merge-output-format", "mp4",
            "--match-filter", "!is_live", "--write-thumbnail", "--convert-thumbnails", "jpg",
            "-o", ExtractorArguments::outputTemplate(request.outputDirectory, request.baseName),
            // Printing the finished file's path makes the tool quiet, so
            // progress lines are asked for explicitly.
            "--print", std::string("after_move:") + std::string(resultLinePrefix) + "%(filepath)s", "--progress"};
    if (limited)
        args.insert(args.end(), {"--limit-rate", BandwidthLimiter::ytDlpLimitArgument(*request.limitBytesPerSecond)});
    appendToolArguments(helpers, args);
    // An audio choice replaces the picture choices. Without one the order is height limit, then
    // format id, then preferred height; a format id that yields no selector falls through to the
    // height.
    if (!mediaOutput || !mediaOutput->audio) {
        if (!heightSelector.empty()) {
            args.insert(args.end(), heightSelector.begin(), heightSelector.end());
        } else if (auto selector = request.formatId ? ExtractorArguments::formatSelector(*request.formatId)
                                                    : std::nullopt) {
            args.insert(args.end(), selector->begin(), selector->end());
        } else if (request.maxHeight) {
            // A sort preference, not a limit: res:720 prefers the largest height up to 720, and
            // takes the smallest above it when nothing lower exists.
            args.insert(args.end(), {"-S", "res:" + std::to_string(*request.maxHeight)});
        }
    }
    if (mediaOutput) {
        auto extra = arguments(*mediaOutput);
        args.insert(args.end(), extra.begin(), extra.end());
    }
    ExtractorCredentials::appendAuthArgs(args, request.source, request.pageURL, cookieFile);
    command.environment = ExtractorCredentials::processEnvironment();
    ExtractorCredentials::applyProxy(resolvedProxy(), args, command.environment);
    args.insert(args.end(), {"--", pageArgumentOrThrow(request.pageURL)});

    // The helpers' folders go ahead of the inherited PATH, so programs started by yt-dlp find
    // these copies first. With yt-dlp and ffmpeg in /opt/t, no script runtime and PATH=/usr/bin,
    // the result is /opt/t:/opt/t:/usr/bin; repeats are kept.
    std::vector<std::string> path{folderOf(helpers.executable)};
    if (helpers.ffmpeg) path.push_back(folderOf(*helpers.ffmpeg));
    if (helpers.jsRuntime) path.push_back(folderOf(*helpers.jsRuntime));
    if (auto it = command.environment.find("PATH"); it != command.environment.end()) path.push_back(it->second);
    std::string joined;
    for (const auto& entry : path) {
        // An empty element in PATH means the current folder, so it is left out.
        if (entry.empty()) continue;
        if (!joined.empty()) joined += ":";
        joined += entry;
    }
    command.environment["PATH"] = joined;
    return command;
}

// The public overloads pass allowTwitterFallback as true and the retry passes false, so one call
// makes at most two download runs. The checks on heights and page address come before a folder is
// made, so a refused request leaves nothing behind.
std::filesystem::path YtDlpExtractor::downloadImpl(const PageDownloadRequest& request,
                                                   const std::optional<MediaOutput>& mediaOutput,
                                                   const ProgressCallback& onProgress, bool allowTwitterFallback,
                                                   std::stop_token token) {
    throwIfCancelled(token);
    if (request.heightLimit) {
        if (request.maxHeight || request.formatId)
            throw EngineError::badManifest("conflicting explicit height selection");
        ExtractorArguments::heightLimitSelector(*request.heightLimit);
    }
    auto helpers = resolvedHelpers();
    if (!helpers) throw EngineError::unsupported(std::string(PageExtractorErrors::missingHelpersMessage));
    pageArgumentOrThrow(request.pageURL);
    fs::create_directories(request.outputDirectory);

    std::optional<ExtractorWorkFolder> work;
    work.emplace(options_.workBase, ExtractorWorkFolderNames::runPrefix);
    Command command = downloadCommand(*helpers, request, mediaOutput, work->path() / cookieFileName);
    // Taken before the child starts, since the cancellation path uses it to tell this run's files
    // from those already there.
    const std::set<std::string> before = namesIn(request.outputDirectory);

    if (onProgress) onProgress(ProgressUpdate{0, 0, 0, 0});
    ExtractorLineBuffer outputLines;
    ExtractorLineBuffer errorLines;
    ExtractorErrorLog errorLog;
    std::optional<ProgressUpdate> stored;
    std::optional<std::string> reportedFile;

    // Lines from the error stream are logged and then still tried as progress. A result line sets
    // the file and stops there, so a path is not parsed as progress; when several come, the last
    // one counts.
    auto handleLine = [&](ChildOutputStream stream, const std::string& line) {
        if (stream == ChildOutputStream::standardError) {
            errorLog.appendLine(line);
        } else if (line.starts_with(resultLinePrefix)) {
            reportedFile = line.substr(resultLinePrefix.size());
            return;
        }
        if (auto update = ExtractorProgress::parseProgressLine(line, stored)) {
            stored = update;
            if (onProgress) onProgress(*update);
        }
    };

    ChildProcessRequest childRequest;
    childRequest.executable = helpers->executable;
    childRequest.arguments = std::move(command.arguments);
    childRequest.environment = std::move(command.environment);
    // Both streams are read line by line as they come; nothing else is kept.
    childRequest.standardOutput = {0, OutputCapture::Overflow::keepHead};
    childRequest.standardError = {0, OutputCapture::Overflow::keepHead};
    childRequest.onOutput = [&](ChildOutputStream stream, std::string_view bytes) {
        // One buffer per stream: reads end at arbitrary points, so "[download]  45." may arrive
        // now and "3%" later, and error text landing between them must not split the line.
        auto& buffer = stream == ChildOutputStream::standardOutput ? outputLines : errorLines;
        for (const auto& line : buffer.append(bytes)) handleLine(stream, line);
    };
    // The tool has said all it will once it exits; an ffmpeg it left behind
    // holding the pipes must not hold the download.
    childRequest.closeGrace = std::chrono::milliseconds::zero();
    childRequest.terminationGrace = options_.terminationGrace;
    childRequest.pollInterval = std::chrono::milliseconds(100);

    ChildProcessResult exit;
    try {
        exit = runChildProcess(childRequest, token, clock());
    } catch (const std::system_error& error) {
        throw EngineError::http(std::string("could not start yt-dlp: ") + error.code().message());
    } catch (const CancellationError&) {
        // The group is gone; what it left half-written goes too.
        std::error_code ec;
        // Files that were there before the run stay, and so do names that do not start with the
        // stem and a dot: for the stem page, with page.jpg already present, a new page.mp4.part
        // goes while page.jpg and page2.mp4 remain. Removal errors are ignored so that the caller
        // sees the cancellation.
        for (const auto& name : namesIn(request.outputDirectory))
            if (!before.contains(name) && name.starts_with(request.baseName + "."))
                fs::remove_all(request.outputDirectory / name, ec);
        throw;
    }
    // Must run before the result and the error text are read: a last line without a line break is
    // still in its buffer, and it may be the one naming the file.
    for (const auto& line : outputLines.flush()) handleLine(ChildOutputStream::standardOutput, line);
    for (const auto& line : errorLines.flush()) handleLine(ChildOutputStream::standardError, line);

    const auto extensions = ExtractorArguments::candidateExtensions(mediaOutput);
    std::vector<fs::path> candidates;
    for (const auto& extension : extensions)
        candidates.push_back(request.outputDirectory / (request.baseName + "." + extension));

    // Tries the reported path, then the stem with the expected extensions, then a scan of the
    // folder in name order. A reported path that fails a test is not an error: the search goes on.
    auto finishedFile = [&]() -> std::optional<fs::path> {
        if (reportedFile) {
            // Only a file of this run's own name in its own folder is taken
            // at the tool's word.
            const fs::path reported(text::trimmed(*reportedFile));
            std::error_code ec;
            // The plain comparison settles the simple case without touching the disk; equivalent
            // covers the same folder spelled differently, as through a link, and gives false when
            // it fails. The path returned is built on outputDirectory, not on the tool's spelling.
            if (reported.parent_path() == request.outputDirectory ||
                fs::equivalent(reported.parent_path(), request.outputDirectory, ec)) {
                if (ExtractorArguments::isMediaResultName(reported.filename().string(), request.baseName) &&
                    isRegularFile(request.outputDirectory / reported.filename()))
                    return request.outputDirectory / reported.filename();
            }
        }
        for (const auto& candidate : candidates)
            if (isRegularFile(candidate)) return candidate;
        for (const auto& name : namesIn(request.outputDirectory))
            if (ExtractorArguments::isMediaResultName(name, request.baseName) &&
                isRegularFile(request.outputDirectory / name))
                return request.outputDirectory / name;
        return std::nullopt;
    };

    // Success only on an exit status of 0 the tool itself reported: a status
    // lost to another waiter in the program is not one.
    if (exit.childExitedWithZero()) {
        if (auto file = finishedFile()) return *file;
        throw EngineError::http("yt-dlp finished but wrote no file");
    }

    const std::string trimmedError = text::trimmed(errorLog.text());
    const std::string lower = text::lowercased(trimmedError);
    // Trouble with subtitles does not cost the user the media: when the error text speaks of
    // subtitles or captions, a non-empty media file is returned as a success.
    if (mediaOutput && mediaOutput->subtitleLanguage &&
        (lower.find("subtitle") != std::string::npos || lower.find("caption") != std::string::npos)) {
        for (const auto& candidate : candidates)
            if (isRegularFile(candidate) && fileSize(candidate) > 0) return candidate;
    }
    // The same leniency for a failed thumbnail or its conversion, but just for a request without a
    // height limit or output choices. "Unable to convert thumbnail" beside a candidate file
    // returns that file; "HTTP Error 403" goes on to the error handling.
    if (!request.heightLimit && isPlainOutputChoice(mediaOutput)) {
        for (const auto& candidate : candidates) {
            if (!isRegularFile(candidate)) continue;
            if (lower.find("thumbnail") != std::string::npos || lower.find("convert") != std::string::npos)
                return candidate;
            // The error text is the same for every candidate, so looking further cannot change the
            // answer.
            break;
        }
    }
    // A post address can name one of several videos. For an error such as "Video #2 is
    // unavailable" the download is tried again, once, on the address without the number.
    if (allowTwitterFallback && lower.find("video #") != std::string::npos &&
        lower.find("unavailable") != std::string::npos) {
        if (auto statusURL = ExtractorArguments::twitterStatusURLWithoutVideoIndex(request.pageURL)) {
            // Lets go of the first run's folder, with its cookie path, before the retry makes its
            // own.
            work.reset();
            PageDownloadRequest retry = request;
            retry.pageURL = *statusURL;
            return downloadImpl(retry, mediaOutput, onProgress, false, token);
        }
    }
    if (DiskFull::isNamedIn(trimmedError))
        throw EngineError::http(std::string(DiskFull::sentence)).withDiagnostic(redaction::redact(trimmedError));
    // Error text tells the most, so the signal and the exit status are used just when the tool
    // wrote none.
    if (!trimmedError.empty()) throw PageExtractorErrors::mapRedacted(trimmedError);
    if (exit.signal != 0) throw EngineError::http("yt-dlp failed (signal " + std::to_string(exit.signal) + ")");
    if (exit.exitStatus == ChildProcessResult::unknownExitStatus)
        throw EngineError::http("yt-dlp failed (exit status unknown)");
    throw EngineError::http("yt-dlp failed (" + std::to_string(exit.exitStatus) + ")");
}

// ---------------------------------------------------------------- subtitles

YtDlpExtractor::Command YtDlpExtractor::subtitleCommand(const YtDlpHelpers& helpers, const Url& pageURL,
                                                        const Source& source, const MediaOutput& output,
                                                        const fs::path& folder) const {
    Command command;
    auto& args = command.arguments;
    // The stem "captions" is a contract with downloadSubtitles, which looks in this folder for
    // that name followed by the language and the format.
    args = {"--ignore-config", "--no-playlist", "--skip-download", "--no-warnings", "--match-filter", "!is_live",
            "-o", ExtractorArguments::outputTemplate(folder, "captions")};
    MediaOutput subtitlesOnly{std::nullopt, output.subtitleLanguage, output.subtitleFormat, output.automaticSubtitles};
    auto extra = arguments(subtitlesOnly);
    args.insert(args.end(), extra.begin(), extra.end());
    appendToolArguments(helpers, args);
    ExtractorCredentials::appendAuthArgs(args, source, pageURL, folder / cookieFileName);
    command.environment = ExtractorCredentials::processEnvironment();
    ExtractorCredentials::applyProxy(resolvedProxy(), args, command.environment);
    args.insert(args.end(), {"--", pageArgumentOrThrow(pageURL)});
    return command;
}

// Captions land in a work folder first and are written beside the media at the very end, so a
// failed run leaves no partial sidecar there.
void YtDlpExtractor::downloadSubtitles(const CaptureJob& job, const fs::path& media, std::stop_token token) {
    const auto& output = job.output;
    if (!output || !output->subtitleLanguage || !output->subtitleFormat)
        throw EngineError::unsupported("Choose subtitle options for this watch page.");
    auto helpers = resolvedHelpers();
    if (!helpers) throw EngineError::unsupported(std::string(PageExtractorErrors::missingHelpersMessage));
    auto pageURL = Url::parse(job.source.url);
    if (!pageURL || !ExtractorArguments::pageArgument(*pageURL)) throw EngineError::badManifest("invalid source");
    validate(*output, job.kind);
    if (job.source.credentialRefreshRequired.value_or(false) && !job.source.hasTransferCredentials())
        throw EngineError::loginRequired("Play the source in your browser and save again to refresh its sign-in.");

    ExtractorWorkFolder work(options_.workBase, ExtractorWorkFolderNames::subtitlePrefix);
    Command command = subtitleCommand(*helpers, *pageURL, job.source, *output, work.path());
    // The text it returns is ignored; success is judged by the caption file, because yt-dlp can
    // end normally without writing one when the language does not exist.
    MediaProcess::run(helpers->executable, command.arguments, options_.subtitleTimeoutSeconds,
                      YtDlpRunLimits::subtitleOutputBytes, command.environment, token, clock());

    const std::string extension(rawValue(*output->subtitleFormat));
    // For language en and format vtt this is captions.en.vtt. The match is exact, so captions
    // saved under another tag, such as en-US, count as unavailable.
    const fs::path caption = work.path() / ("captions." + *output->subtitleLanguage + "." + extension);
    if (!isRegularFile(caption) || fileSize(caption) <= 0)
        throw EngineError::unsupported("Subtitles are unavailable for the requested language.");
    // Checked again after the slow part: a cancelled job writes nothing, and media deleted
    // meanwhile does not get a lone sidecar.
    throwIfCancelled(token);
    if (!fs::exists(media)) throw EngineError::unsupported("The saved media was removed.");
    fs::path result = media;
    // Drops the last extension alone: talk.part1.mp4 becomes talk.part1 and then
    // talk.part1.en.vtt.
    result.replace_extension();
    result += "." + *output->subtitleLanguage + "." + extension;
    // Copied rather than moved, because the work folder may lie on another file system than the
    // media; an existing sidecar of that name is replaced.
    replaceFileAtomically(readWholeFile(caption), result);
}

}  // namespace tavro
