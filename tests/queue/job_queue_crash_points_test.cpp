// The queue's process killed (SIGKILL) right before one file-system step of
// a download, for each step of the download's end in turn: the join, the
// publication into the user's folder, the thumbnail, the audio export, the
// file check, and the removal of the scratch folder and of the publication
// record. However the kill falls, the queue started again over the same
// folders ends as the run that was never killed did: the row done and
// checked at the same name, the download folder holding the same files
// (and nothing hidden), no scratch folder and no publication record left,
// and no media fetched again once the killed run had all of it. Killed in
// the publication itself, a second restart changes nothing.
//
// The crash client numbers the steps it takes under the download folder,
// the scratch root and the publication records (file_step_counter.h); one
// run that is not killed gives the reference and the list of steps.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/queue/helpers/crash_client_runs.h"
#include "tests/support/dash_media.h"
#include "tests/support/engine_media.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::CrashClient;

namespace CrashPointLimits {
// How long a run or a restart may take to settle its row, on a loaded
// machine with the sanitizers.
inline constexpr std::chrono::seconds settleLimit{60};
// Longer than the client's own limit: it tells an unsettled row itself,
// the test only guards against a client that hangs.
inline constexpr std::chrono::seconds answerLimit{settleLimit + std::chrono::seconds(60)};
// A re-joined stream may differ from the first join in its bytes; it must
// still hold the whole duration, within this.
inline constexpr double durationToleranceSeconds = 0.5;
}  // namespace CrashPointLimits

// One counted step, as the client's step log gives it.
struct FileStep {
    std::uint64_t index = 0;
    std::string call;
    std::string path;
    std::string second;
};

std::vector<FileStep> readSteps(const fs::path& log) {
    std::vector<FileStep> steps;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields.size() < 3) continue;
        steps.push_back({std::stoull(fields[0]), fields[1], fields[2], fields.size() > 3 ? fields[3] : ""});
    }
    std::sort(steps.begin(), steps.end(), [](const FileStep& a, const FileStep& b) { return a.index < b.index; });
    return steps;
}

// A name with its random parts (a hidden temporary's UUID) made constant,
// so that the same leftover of two runs reads the same.
std::string withoutUuids(std::string text) {
    static const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    return std::regex_replace(text, uuid, "<UUID>");
}

// Everything under `folder`, as paths relative to it (folders end in "/");
// empty for a folder that is not there.
std::set<std::string> namesUnder(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().lexically_relative(folder).generic_string();
        if (it->is_directory() && !it->is_symlink()) name += '/';
        names.insert(std::move(name));
    }
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + withoutUuids(name);
    return text;
}

// The requests for media bytes answered so far, in order: every request
// but playlists, manifests, keys and the log's own markers.
std::vector<testkit::LoggedRequest> mediaRequests(const testkit::NginxServer& server) {
    testkit::settleAccessLog(server);
    std::vector<testkit::LoggedRequest> media;
    for (auto& request : server.loggedRequests()) {
        const std::string_view uri = request.uri;
        if (uri.starts_with(testkit::accessLogMarkerPrefix) || uri.ends_with(".m3u8") || uri.ends_with(".mpd") ||
            uri.ends_with("/key.bin"))
            continue;
        media.push_back(std::move(request));
    }
    return media;
}

// The requests of `after` past the first `before`, in a few words.
std::string newRequests(const std::vector<testkit::LoggedRequest>& after, std::size_t before) {
    std::int64_t bytes = 0;
    for (std::size_t i = before; i < after.size(); ++i) bytes += after[i].bodyBytes;
    return std::to_string(after.size() - before) + " requests, " + std::to_string(bytes) + " bytes";
}

// One download as the crash client sets it up.
struct CrashSetup {
    // The client's kind (progressive, hls, dash) and the media's path
    // on the server.
    const char* kind;
    std::string path;
    // The client's options: "--named", "--audio=mp3", "--share".
    std::vector<std::string> options;
    // The download folder lies on another file system than the support
    // folder and its scratch root.
    bool otherVolume = false;
    // The media is joined by ffmpeg (or exported), so a second join may
    // differ in its bytes but not in its duration.
    bool joined = false;
};

// How a run that was not killed ended.
struct Reference {
    std::vector<FileStep> steps;
    std::string media;  // relative to the download folder
    std::set<std::string> names;
    std::uintmax_t mediaBytes = 0;
    double durationSeconds = 0;
    // The step that shows the media complete (mediaCompleteAt).
    std::uint64_t mediaComplete = 0;
};

// The row a "run" or "resume" printed, with the client's exit; a problem
// as a sentence otherwise, the download folder in it written
// "<downloads>".
struct Settled {
    std::optional<testkit::PrintedRow> row;
    std::string problem;
};
Settled settledRow(CrashClient& client, const fs::path& output) {
    Settled settled;
    std::vector<std::string> lines;
    while (const auto line = client.line(CrashPointLimits::answerLimit)) lines.push_back(*line);
    if (lines.empty()) {
        client.kill();
        client.wait();
        settled.problem = "the restart answered nothing";
        return settled;
    }
    const int status = client.wait();
    if (lines.front() == "unsettled") {
        std::string row = lines.size() > 1 ? lines[1] : std::string("no row");
        if (const auto at = row.find(fs::weakly_canonical(output).string()); at != std::string::npos)
            row.replace(at, fs::weakly_canonical(output).string().size(), "<downloads>");
        settled.problem = "the row never settled: " + withoutUuids(row);
        return settled;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        settled.problem = "the restart ended with status " + std::to_string(status);
        return settled;
    }
    if (lines.size() != 1) {
        settled.problem = std::to_string(lines.size()) + " rows";
        return settled;
    }
    settled.row = testkit::parsePrintedRow(lines.front());
    if (!settled.row) settled.problem = "unreadable row: " + lines.front();
    return settled;
}

// What differs from the reference in the end state of one case.
std::vector<std::string> differences(const CrashSetup& setup, const Reference& reference,
                                     const testkit::CaseFolders& folders, const Settled& settled) {
    std::vector<std::string> found;
    if (!settled.row) return {settled.problem};
    const auto& row = *settled.row;
    if (row.state != "done") found.push_back("the row ended " + row.state);
    if (row.verdict != "verified") found.push_back("the file check said " + row.verdict);
    const fs::path output = fs::weakly_canonical(folders.output);
    if (row.path != output / reference.media)
        found.push_back("the row names " + withoutUuids(row.path.lexically_relative(output).string()));

    const std::set<std::string> names = namesUnder(folders.output);
    std::set<std::string> extra;
    std::set<std::string> missing;
    std::set_difference(names.begin(), names.end(), reference.names.begin(), reference.names.end(),
                        std::inserter(extra, extra.end()));
    std::set_difference(reference.names.begin(), reference.names.end(), names.begin(), names.end(),
                        std::inserter(missing, missing.end()));
    if (!extra.empty()) found.push_back("the download folder also holds " + joined(extra));
    if (!missing.empty()) found.push_back("the download folder lacks " + joined(missing));

    std::error_code error;
    const fs::path media = folders.output / reference.media;
    const std::uintmax_t bytes = fs::file_size(media, error);
    if (!error && bytes != reference.mediaBytes) {
        const auto probed = setup.joined ? testkit::probeWithFfprobe(media) : std::nullopt;
        if (!probed || probed->durationSeconds < reference.durationSeconds - CrashPointLimits::durationToleranceSeconds)
            found.push_back("the media has " + std::to_string(bytes) + " bytes, not " +
                            std::to_string(reference.mediaBytes) +
                            (probed ? " (" + std::to_string(probed->durationSeconds) + " s)" : ""));
    }

    if (const auto left = namesUnder(folders.support / "scratch"); !left.empty())
        found.push_back("the scratch root holds " + joined(left));
    if (const auto left = namesUnder(folders.support / "jobs.publishing"); !left.empty())
        found.push_back("a publication record is left: " + joined(left));
    return found;
}

// The cases of one setup that went wrong: each difference with the kill
// points that showed it and the step each was killed before.
class FailureSummary {
public:
    void add(std::uint64_t killPoint, const std::string& step, const std::vector<std::string>& problems) {
        for (const auto& problem : problems) byProblem_[problem].push_back(std::to_string(killPoint) + " " + step);
        if (!problems.empty()) ++failed_;
    }
    bool empty() const { return failed_ == 0; }
    std::string text(std::size_t cases) const {
        std::string text = std::to_string(failed_) + " of " + std::to_string(cases) + " kill points failed:\n";
        for (const auto& [problem, points] : byProblem_) {
            text += "  " + problem + "\n    killed before:";
            for (const auto& point : points) text += "\n      " + point;
            text += "\n";
        }
        return text;
    }

private:
    std::map<std::string, std::vector<std::string>> byProblem_;
    std::size_t failed_ = 0;
};

// "call path" of a step, its path relative to the case's folders.
std::string describe(const FileStep& step, const testkit::CaseFolders& folders) {
    const auto shortened = [&](const std::string& path) {
        for (const auto& [root, name] : {std::pair{fs::weakly_canonical(folders.output), std::string("<downloads>")},
                                         std::pair{fs::weakly_canonical(folders.support), std::string("<support>")}}) {
            const std::string prefix = root.string();
            if (path.starts_with(prefix)) return withoutUuids(name + path.substr(prefix.size()));
        }
        return withoutUuids(path);
    };
    std::string text = step.call + " " + shortened(step.path);
    if (!step.second.empty()) text += " -> " + shortened(step.second);
    return text;
}

bool isUnder(const fs::path& path, const fs::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !path.empty() && !relative.empty() && *relative.begin() != "..";
}

bool removes(const FileStep& step) {
    return step.call == "unlink" || step.call == "unlinkat" || step.call == "remove" || step.call == "rmdir";
}

// The first of `steps` taken once the run had every byte of the media;
// absent when none was. Three steps tell it: the publication record (and
// its folder) is written once the files are finished, just before they
// take their names (the removal of a stale record at the admission says
// nothing); a body's resume checkpoint is removed once the body is whole
// (its removal before the first byte comes before any checkpoint was
// written); and the parts file of parallel connections becomes the body
// once every part is in.
std::optional<std::uint64_t> mediaCompleteAt(const std::vector<FileStep>& steps, const fs::path& records) {
    std::set<std::string> checkpoints;
    for (const auto& step : steps) {
        const fs::path path = step.path;
        if (!removes(step) && (path == records || path.parent_path() == records)) return step.index;
        if (!removes(step) && step.second.ends_with(".resume.json")) checkpoints.insert(step.second);
        if (removes(step) && checkpoints.contains(step.path)) return step.index;
        if (step.call.starts_with("rename") && step.path.ends_with(".parts")) return step.index;
    }
    return std::nullopt;
}

// The folders of one run, removed with what they hold when it is over.
class RunFolders {
public:
    RunFolders(const fs::path& root, const std::string& name, const fs::path& outputs)
        : folders_(testkit::caseFolders(root, name, outputs)), log_(root / (name + ".steps")) {}
    ~RunFolders() {
        std::error_code ignored;
        fs::remove_all(folders_.output.parent_path(), ignored);
        fs::remove_all(folders_.support.parent_path(), ignored);
        fs::remove(log_, ignored);
    }
    RunFolders(const RunFolders&) = delete;
    RunFolders& operator=(const RunFolders&) = delete;

    const testkit::CaseFolders& folders() const { return folders_; }
    // Where the run's steps are written.
    const fs::path& log() const { return log_; }
    fs::path records() const { return fs::weakly_canonical(folders_.support) / "jobs.publishing"; }

private:
    testkit::CaseFolders folders_;
    fs::path log_;
};

// Where a setup's runs go: the download folders under `root`, or in a
// folder of their own on another file system.
class SetupRuns {
public:
    SetupRuns(const CrashSetup& setup, const testkit::NginxServer& server, fs::path root)
        : setup_(setup), server_(server), url_(server.url(setup.path)), root_(std::move(root)) {
        if (setup.otherVolume) otherVolume_.emplace("tavro-crash-points", "/dev/shm");
    }

    // The run that is not killed.
    void reference(Reference& reference) const {
        const RunFolders run(root_, "reference", outputs());
        const auto& folders = run.folders();
        if (setup_.otherVolume) {
            struct stat output {};
            struct stat support {};
            ASSERT_EQ(::stat(folders.output.c_str(), &output), 0);
            ASSERT_EQ(::stat(folders.support.c_str(), &support), 0);
            ASSERT_NE(output.st_dev, support.st_dev) << "the download folder shares the support folder's file system";
        }
        const std::size_t requestsBefore = mediaRequests(server_).size();
        CrashClient client(arguments(folders, "run", {"--steps=" + run.log().string()}));
        const Settled settled = settledRow(client, folders.output);
        ASSERT_TRUE(settled.row) << settled.problem;
        ASSERT_EQ(settled.row->state, "done");
        ASSERT_EQ(settled.row->verdict, "verified");
        reference.steps = readSteps(run.log());
        ASSERT_FALSE(reference.steps.empty());
        const auto complete = mediaCompleteAt(reference.steps, run.records());
        ASSERT_TRUE(complete) << "no step shows the media complete";
        reference.mediaComplete = *complete;
        reference.media = settled.row->path.lexically_relative(fs::weakly_canonical(folders.output)).string();
        reference.names = namesUnder(folders.output);
        reference.mediaBytes = fs::file_size(folders.output / reference.media);
        const auto probed = testkit::probeWithFfprobe(folders.output / reference.media);
        ASSERT_TRUE(probed);
        reference.durationSeconds = probed->durationSeconds;
        ASSERT_GT(mediaRequests(server_).size(), requestsBefore);
        // The end every killed run is held to is a clean one.
        EXPECT_EQ(joined(namesUnder(folders.support / "scratch")), "");
        EXPECT_EQ(joined(namesUnder(folders.support / "jobs.publishing")), "");
        for (const auto& name : reference.names) EXPECT_EQ(name.find(".tavro-"), std::string::npos) << name;
    }

    // Killed before step `point`, then restarted: the step it was killed
    // before and what differs from the reference.
    struct KilledRun {
        std::string step = "(not reached)";
        std::vector<std::string> problems;
    };
    KilledRun killedAt(std::uint64_t point, const Reference& reference) const {
        KilledRun outcome;
        outcome.problems = problemsKilledAt(point, reference, outcome.step);
        return outcome;
    }

private:
    std::vector<std::string> problemsKilledAt(std::uint64_t point, const Reference& reference,
                                              std::string& killedStep) const {
        const RunFolders run(root_, "kill-" + std::to_string(point), outputs());
        const auto& folders = run.folders();
        {
            CrashClient client(arguments(
                folders, "run", {"--steps=" + run.log().string(), "--kill-before=" + std::to_string(point)}));
            if (const auto killed = testkit::endedKilled(client); !killed)
                return {"the run was not killed (" + std::string(killed.message()) + ")"};
        }
        const std::vector<FileStep> taken = readSteps(run.log());
        const bool known = !taken.empty() && taken.back().index == point;
        killedStep = known ? describe(taken.back(), folders) : "(unknown)";
        const fs::path output = fs::weakly_canonical(folders.output);
        const bool inDownloadFolder =
            known && (isUnder(taken.back().path, output) || isUnder(taken.back().second, output));
        const auto complete = mediaCompleteAt(taken, run.records());
        const bool allMedia = complete && *complete <= point;
        // A tool the killed run started (a join, a thumbnail, a file
        // check) ends by itself once its input ends.
        if (!testkit::toolsEndedIn(folders.output) || !testkit::toolsEndedIn(folders.support))
            return {"a tool of the killed run never ended"};
        const std::size_t requestsAfterKill = mediaRequests(server_).size();

        CrashClient resumed(arguments(folders, "resume"));
        const Settled settled = settledRow(resumed, folders.output);
        std::vector<std::string> problems = differences(setup_, reference, folders, settled);
        if (const auto requests = mediaRequests(server_); allMedia && requests.size() > requestsAfterKill)
            problems.push_back("the restart fetched media again (" + newRequests(requests, requestsAfterKill) + ")");
        if (!problems.empty() || !inDownloadFolder) return problems;

        // Killed in the publication itself: once settled, a second restart
        // finds nothing to do (elsewhere it would cost as much and tell
        // less).
        const std::set<std::string> names = namesUnder(folders.output);
        CrashClient again(arguments(folders, "resume"));
        const Settled second = settledRow(again, folders.output);
        if (!second.row) return {"a second restart: " + second.problem};
        if (second.row->path != settled.row->path || second.row->state != "done")
            problems.push_back("a second restart answered " + second.row->state + " " +
                               withoutUuids(second.row->path.string()));
        if (namesUnder(folders.output) != names) problems.push_back("a second restart changed the download folder");
        return problems;
    }

    fs::path outputs() const { return otherVolume_ ? otherVolume_->path() : root_; }

    std::vector<std::string> arguments(const testkit::CaseFolders& folders, const char* mode,
                                       std::vector<std::string> extra = {}) const {
        std::vector<std::string> all{"download", folders.support.string(), folders.output.string(), setup_.kind, url_,
                                     mode};
        all.insert(all.end(), setup_.options.begin(), setup_.options.end());
        all.push_back("--settle-limit=" + std::to_string(CrashPointLimits::settleLimit.count()));
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    const CrashSetup& setup_;
    const testkit::NginxServer& server_;
    std::string url_;
    fs::path root_;
    std::optional<testkit::TempFolder> otherVolume_;
};

// Runs `setup` once unkilled for the reference, then killed right before
// each step of its end, each time in fresh folders, restarts it and
// compares the end with the reference. The end runs from the step that
// shows the media complete (mediaCompleteAt) to the last step; a kill
// earlier falls in the fetch, whose restarts the fetch tests cover.
void checkKillPoints(const CrashSetup& setup, const testkit::NginxServer& server, const fs::path& root) {
    const SetupRuns runs(setup, server, root);
    Reference reference;
    runs.reference(reference);
    if (::testing::Test::HasFatalFailure()) return;

    const std::uint64_t first = reference.mediaComplete;
    const std::uint64_t last = reference.steps.back().index;
    ::testing::Test::RecordProperty("steps", static_cast<int>(last));
    ::testing::Test::RecordProperty("firstKillPoint", static_cast<int>(first));
    FailureSummary failures;
    for (std::uint64_t point = first; point <= last; ++point) {
        const auto killed = runs.killedAt(point, reference);
        failures.add(point, killed.step, killed.problems);
    }
    if (!failures.empty()) ADD_FAILURE() << failures.text(last - first + 1);
}

// A server of the one medium a setup downloads, with its access log.
class CrashMedia {
public:
    enum class Kind { progressive, hls, encryptedHls, dash };
    CrashMedia(const fs::path& root, Kind kind) {
        const fs::path www = root / "www";
        switch (kind) {
            case Kind::progressive:
                // Above the 256 KiB of one ranged request, so the body is
                // fetched in two with a resume checkpoint between them.
                testkit::makeProgressiveClip(www / "media" / "clip.mp4", 8, "1280x720");
                path_ = "/media/clip.mp4";
                break;
            case Kind::hls:
                testkit::makeLongHlsPlaylist(www / "media", 3);
                path_ = "/media/index.m3u8";
                break;
            case Kind::encryptedHls:
                testkit::makeEncryptedHlsMaster(www / "media");
                path_ = "/media/master.m3u8";
                break;
            case Kind::dash:
                fs::create_directories(www / "media");
                testkit::makeDashMedia(www / "media");
                path_ = "/media/timeline/manifest.mpd";
                break;
        }
        server_.emplace(testkit::NginxOptions{.root = www, .mediaTypes = true, .accessLog = true});
    }
    const testkit::NginxServer& server() const { return *server_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<testkit::NginxServer> server_;
};

void checkEveryKillPoint(CrashSetup setup, CrashMedia::Kind kind) {
    testkit::TempFolder folder("tavro-crash-points");
    const CrashMedia media(folder.path(), kind);
    setup.path = media.path();
    checkKillPoints(setup, media.server(), folder.path());
}

// The step counter sees the standard library's calls on files (made in a
// shared library) as the core's own: the queue's folders are made, copied,
// renamed and removed through them.
TEST(JobQueueCrashTest, TheCrashClientCountsTheStandardLibrarysFileSteps) {
    testkit::TempFolder folder("tavro-file-steps");
    const fs::path tree = fs::weakly_canonical(folder.path()) / "tree";
    const fs::path log = folder.path() / "steps";
    CrashClient client({"steps", tree.string(), log.string()});
    while (client.line()) {
    }
    ASSERT_EQ(client.wait(), 0);
    std::vector<std::string> steps;
    for (const auto& step : readSteps(log)) {
        std::string text = step.call + " " + fs::path(step.path).lexically_relative(tree).generic_string();
        if (!step.second.empty()) text += " " + fs::path(step.second).lexically_relative(tree).generic_string();
        steps.push_back(text);
    }
    // create_directories, a creating open and its fsync, copy_file,
    // rename, remove_all (its files and inner folders through unlinkat,
    // its top through remove).
    EXPECT_EQ(steps, (std::vector<std::string>{"mkdir .", "mkdir a", "mkdir a/b", "open a/b/file", "fsync a/b/file",
                                               "open a/copy", "rename a/copy a/renamed", "unlinkat a/b/file",
                                               "unlinkat a/b", "unlinkat a/renamed", "remove a"}));
}

// A plain progressive video into a folder on another file system: its body
// is copied there through a hidden part file, and its thumbnail made beside
// it.
TEST(JobQueueCrashTest, AProgressiveVideoCopiedToAnotherVolumeEndsAsIfNeverKilled) {
    checkEveryKillPoint({.kind = "progressive", .otherVolume = true}, CrashMedia::Kind::progressive);
}

// An HLS stream into the download folder itself: joined there under a
// hidden temporary's name, published beside its thumbnail.
TEST(JobQueueCrashTest, AnHlsStreamIntoTheDownloadFolderEndsAsIfNeverKilled) {
    checkEveryKillPoint({.kind = "hls", .joined = true}, CrashMedia::Kind::hls);
}

// A plain file over parallel connections (the queue's default of four),
// whose parts file becomes its body once every part is in.
TEST(JobQueueCrashTest, APlainFileOverParallelConnectionsEndsAsIfNeverKilled) {
    checkEveryKillPoint({.kind = "file"}, CrashMedia::Kind::progressive);
}

// An HLS master whose video and audio renditions are under AES-128, with a
// chosen name: joined into a staging folder on another file system than
// its scratch folder and published from there with its thumbnail.
TEST(JobQueueCrashTest, ANamedEncryptedHlsStreamOnAnotherVolumeEndsAsIfNeverKilled) {
    checkEveryKillPoint({.kind = "hls", .options = {"--named"}, .otherVolume = true, .joined = true},
                        CrashMedia::Kind::encryptedHls);
}

// A DASH stream exported as M4A audio: the audio file alone is left.
TEST(JobQueueCrashTest, ADashStreamExportedAsM4aAudioEndsAsIfNeverKilled) {
    checkEveryKillPoint({.kind = "dash", .options = {"--audio=m4a"}, .joined = true}, CrashMedia::Kind::dash);
}

// A named progressive video exported as MP3 audio into a folder on another
// file system.
TEST(JobQueueCrashTest, ANamedProgressiveVideoExportedAsMp3OnAnotherVolumeEndsAsIfNeverKilled) {
    checkEveryKillPoint({.kind = "progressive", .options = {"--named", "--audio=mp3"}, .otherVolume = true, .joined = true},
                        CrashMedia::Kind::progressive);
}

// A named HLS stream into a network share: staged in the scratch root and
// published by copying.
TEST(JobQueueCrashTest, ANamedHlsStreamOnANetworkShareEndsAsIfNeverKilled) {
    checkEveryKillPoint({.kind = "hls", .options = {"--named", "--share"}, .joined = true}, CrashMedia::Kind::hls);
}

}  // namespace
}  // namespace tavro
