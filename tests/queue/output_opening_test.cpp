// Opening a saved file through the queue: which rows and paths may be
// opened at all, the application's handler first, and otherwise the
// desktop through a launcher that records its argument lists: reveal asks
// the file manager (or opens the folder), play hands over only real media.

#include "core/queue/output_opening.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/desktop_opener.h"
#include "core/queue/job_queue.h"
#include "core/queue/local_playback.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/recording_launcher.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::QueueFixture;
using testkit::RecordingLauncher;
using testkit::sampleQueueRow;
using State = JobSummary::State;
using Call = RecordingLauncher::Call;

// The texts are spelled out here, so a change in the wording that users see makes these tests
// fail.
const std::string kMissing = "The downloaded file is no longer available in its folder.";
const std::string kCouldNotOpen = "Could not open the downloaded file.";
const std::string kNotPlayable =
    "Only media files can be played directly. Use Reveal to inspect this file in its folder.";

using Files = std::vector<std::pair<std::string, fs::path>>;

// Sets up a queue whose desktop calls are recorded. The constructor writes rows only; each test
// creates the files it needs, and a row without a file stands for one that has gone.
struct Opening {
    QueueFixture fixture;
    // The opener shares this launcher, so a test can read the calls and change the answers after
    // the queue has been built.
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<JobQueue> queue;

    // Rows "done" for each file, named relative to the output folder.
    explicit Opening(const Files& files, bool verified = true) {
        // The opener and the probe have to be in the fixture before it makes the queue.
        fixture.desktopOpener = std::make_shared<FreedesktopOpener>(launcher);
        fixture.probeURL = fs::path("/usr/bin/ffprobe");
        std::vector<JobSummary> rows;
        for (const auto& [jobId, path] : files) {
            JobSummary row = sampleQueueRow(jobId, State::done);
            row.path = (fixture.output() / path).string();
            row.verified = verified;
            rows.push_back(row);
        }
        fixture.writeRows(rows);
        queue = fixture.make();
        // GoogleTest's fatal assertions cannot be used in a constructor, so this one only records
        // the failure.
        EXPECT_EQ(queue->loadPersisted(), std::nullopt);
    }

    // Links in the output folder's own path are resolved, as in the paths the queue hands on. The
    // name is added unresolved, so a link inside the folder can still be addressed as itself.
    fs::path file(const std::string& name) const { return fs::weakly_canonical(fixture.output()) / name; }
};

// The error of a reply list, or "" for the job list.
std::string outcome(const std::vector<OutboundMessage>& replies) {
    EXPECT_EQ(replies.size(), 1u);
    // Code and message are joined into one text, such as "unsupported: Only media files...", so a
    // single comparison checks both.
    if (const auto* error = std::get_if<OutboundMessage::Error>(&replies.front().value))
        return error->code + ": " + error->message;
    EXPECT_TRUE(std::holds_alternative<OutboundMessage::Jobs>(replies.front().value));
    return "";
}

// dbus-send splits an array argument at commas. A comma in a file name therefore has to arrive as
// %2C, or one file would be read as two items.
std::vector<std::string> showItems(const fs::path& file) {
    return {"--session",
            "--print-reply",
            "--reply-timeout=5000",
            "--dest=org.freedesktop.FileManager1",
            "--type=method_call",
            "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1.ShowItems",
            "array:string:" + fileURI(file),
            "string:"};
}

// The name has a comma and a space on purpose, to run both through the escaping of the file's
// address.
TEST(OutputOpeningTest, RevealAsksTheFileManagerAndFallsBackToTheFolderNeverTheFile) {
    Opening o(Files{{"doc", "notes, draft.pdf"}});
    const fs::path doc = o.file("notes, draft.pdf");
    testkit::writeFile(doc, "%PDF-1.4");
    ASSERT_EQ(outcome(o.queue->handleOpenOutput("doc", OpenOutputMode::reveal)), "");
    EXPECT_EQ(o.launcher->calls(), (std::vector<Call>{{true, "/usr/bin/dbus-send", showItems(doc)}}));

    // No file manager answers: its folder opens.
    o.launcher->runAnswer = 1;
    ASSERT_EQ(outcome(o.queue->handleOpenOutput("doc", OpenOutputMode::reveal)), "");
    const auto calls = o.launcher->calls();
    // The first reveal made one call; the second made two, a dbus-send that failed and then
    // xdg-open.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (Call{false, "/usr/bin/xdg-open", {doc.parent_path().string()}}));

    // Nothing on the desktop answers at all.
    o.launcher->runAnswer = std::nullopt;
    // With both ways closed the reveal ends in an error; until then a failed first attempt stays
    // hidden from the caller.
    o.launcher->startAnswer = false;
    EXPECT_EQ(outcome(o.queue->handleOpenOutput("doc", OpenOutputMode::reveal)), "fileMissing: " + kCouldNotOpen);

    // A document is never played.
    EXPECT_EQ(outcome(o.queue->handleOpenOutput("doc", OpenOutputMode::play)), "unsupported: " + kNotPlayable);
}

TEST(OutputOpeningTest, PlayHandsOnlyRealMediaToTheDesktop) {
    // All four names end in a media extension, so the extension cannot decide and the content has
    // to.
    Opening o(Files{{"clip", "clip.mp4"}, {"desktop", "x.mp4"}, {"script", "run.mkv"}, {"playlist", "list.mp4"}});
    ASSERT_TRUE(testkit::makeTestMedia(o.file("clip.mp4"), 1.0));
    // A desktop entry, a shell script and a playlist naming a remote address: opening these could
    // run a command or fetch something instead of playing the file.
    testkit::writeFile(o.file("x.mp4"),
                       "[Desktop Entry]\nType=Application\nName=clip\nExec=sh -c 'touch /tmp/owned'\n");
    testkit::writeShellScript(o.file("run.mkv"), "touch /tmp/owned\n");
    testkit::writeFile(o.file("list.mp4"), "#EXTM3U\n#EXTINF:1,\nhttps://elsewhere.example/a.ts\n");

    ASSERT_EQ(outcome(o.queue->handleOpenOutput("clip", OpenOutputMode::play)), "");
    EXPECT_EQ(o.launcher->calls(), (std::vector<Call>{{false, "/usr/bin/xdg-open", {o.file("clip.mp4").string()}}}));

    for (const std::string jobId : {"desktop", "script", "playlist"}) {
        SCOPED_TRACE(jobId);
        EXPECT_EQ(outcome(o.queue->handleOpenOutput(jobId, OpenOutputMode::play)), "fileMissing: " + kCouldNotOpen);
        // Revealing it is fine: the file manager shows it without opening it.
        EXPECT_EQ(outcome(o.queue->handleOpenOutput(jobId, OpenOutputMode::reveal)), "");
    }
    // Looks at the whole record, reveals included: whatever was tried, xdg-open was given nothing
    // but the real clip.
    for (const auto& call : o.launcher->calls()) {
        if (call.program == "/usr/bin/xdg-open") {
            EXPECT_EQ(call.arguments, std::vector<std::string>{o.file("clip.mp4").string()});
        }
    }

    // Without ffprobe nothing is handed over.
    EXPECT_FALSE(isDesktopPlayableMedia(o.file("clip.mp4"), std::nullopt));
    // The same file passes once a probe is given, which shows that the missing probe alone caused
    // the refusal above.
    EXPECT_TRUE(isDesktopPlayableMedia(o.file("clip.mp4"), fs::path("/usr/bin/ffprobe")));
    ::chmod(o.file("clip.mp4").c_str(), 0755);
    // The content is still valid media; the execute permission by itself rules the file out.
    EXPECT_FALSE(isDesktopPlayableMedia(o.file("clip.mp4"), fs::path("/usr/bin/ffprobe")));
}

// An installed handler has the final word: when it declines, the queue reports an error and does
// not turn to the desktop.
TEST(OutputOpeningTest, TheApplicationsHandlerComesFirst) {
    Opening o(Files{{"clip", "Clip.MOV"}});
    testkit::writeFile(o.file("Clip.MOV"), "not even media: the player decides");
    std::vector<std::tuple<std::string, OpenOutputMode, std::optional<std::string>>> seen;
    // The handler captures this flag by reference, so changing it later changes the answer of the
    // handler already installed.
    bool handled = true;
    o.queue->setOnOpenOutput([&](const std::string& path, OpenOutputMode mode, const std::optional<std::string>& title) {
        seen.emplace_back(path, mode, title);
        return handled;
    });
    ASSERT_EQ(outcome(o.queue->handleOpenOutput("clip", OpenOutputMode::play)), "");
    ASSERT_EQ(seen.size(), 1u);
    // The handler gets the full path with the folder's links resolved, and the row's title along
    // with it.
    EXPECT_EQ(std::get<0>(seen[0]), o.file("Clip.MOV").string());
    EXPECT_EQ(std::get<1>(seen[0]), OpenOutputMode::play);
    EXPECT_EQ(std::get<2>(seen[0]), "Clip clip");
    handled = false;
    EXPECT_EQ(outcome(o.queue->handleOpenOutput("clip", OpenOutputMode::reveal)), "fileMissing: " + kCouldNotOpen);
    EXPECT_TRUE(o.launcher->calls().empty());

    // Removed again, the desktop takes over.
    o.queue->setOnOpenOutput(nullptr);
    EXPECT_EQ(outcome(o.queue->handleOpenOutput("clip", OpenOutputMode::reveal)), "");
    EXPECT_EQ(o.launcher->calls().size(), 1u);
}

// Every refusal gives the same message, so the reply does not reveal whether the row, the file or
// its location was the reason.
TEST(OutputOpeningTest, OnlyADoneRowsFileInsideItsFoldersOpens) {
    // The last three lead to the same file outside the output folder: through a link, by a direct
    // "..", and by a path that passes through "Downloads" first.
    Opening o(Files{{"unverified", "unverified.mp4"},
               {"gone", "gone.mp4"},
               {"folder", "folder.mp4"},
               {"link", "link.mp4"},
               {"outside", "../support/outside.mp4"},
               {"climbs", "../Downloads/../support/outside.mp4"}});
    const fs::path outside = o.fixture.support() / "outside.mp4";
    // The outside file really exists, so those rows are refused for where it lies and not because
    // it is missing.
    testkit::writeFile(outside, "media");
    testkit::writeFile(o.file("unverified.mp4"), "media");
    fs::create_directory(o.file("folder.mp4"));
    fs::create_symlink(outside, o.file("link.mp4"));

    // A file whose check found it bad.
    auto rows = o.fixture.savedRows();
    // The first saved row is "unverified". A new queue is made below because the one from the
    // constructor has already loaded the old value.
    rows[0].verified = false;
    o.fixture.writeRows(rows);
    const auto queue = o.fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    // This handler accepts everything, so each refusal must come from the queue's own checks,
    // which run before it.
    queue->setOnOpenOutput([](const std::string&, OpenOutputMode, const std::optional<std::string>&) { return true; });
    for (const std::string jobId : {"unverified", "gone", "folder", "link", "outside", "climbs", "unknown"}) {
        SCOPED_TRACE(jobId);
        EXPECT_EQ(outcome(queue->handleOpenOutput(jobId, OpenOutputMode::reveal)), "fileMissing: " + kMissing);
    }

    // Inside a category's folder it opens.
    QueueFixture categorised;
    // "Films" also lies in the support folder, where files were refused above; being a category's
    // folder is what makes the difference.
    const fs::path films = categorised.support() / "Films";
    fs::create_directory(films);
    DownloadWorkspaceDefinitions workspace;
    workspace.categories.push_back({"6F1C2B4A-0000-4000-8000-000000000003", "Films", films.string(), std::nullopt});
    categorised.writeWorkspace(workspace);
    JobSummary row = sampleQueueRow("film", State::done);
    row.path = (films / "film.mp4").string();
    testkit::writeFile(films / "film.mp4", "media");
    categorised.writeRows({row});
    const auto withCategory = categorised.make();
    ASSERT_EQ(withCategory->loadPersisted(), std::nullopt);
    // The handler takes the file before any probe, so the text "media" is enough as content.
    withCategory->setOnOpenOutput(
        [](const std::string&, OpenOutputMode, const std::optional<std::string>&) { return true; });
    EXPECT_EQ(outcome(withCategory->handleOpenOutput("film", OpenOutputMode::play)), "");
}

TEST(OutputOpeningTest, PlayableExtensionsAndFileUris) {
    // Only the part after the last dot of the file name counts, in any case, and dots in folder
    // names do not disturb it.
    for (const char* name : {"/a/clip.mp4", "Clip.MOV", "/a/b.c/song.flac", "x.opus", "x.WAV"})
        EXPECT_TRUE(LocalPlayback::isPlayable(name)) << name;
    // "/a.mp4/notes" has its dot in the folder and "mp4" has none at all, so neither has an
    // extension; "clip.mp4.part" counts as "part".
    for (const char* name : {"/a/clip.mp4.part", "notes", "/a.mp4/notes", "x.pdf", "x.desktop", ".mp4x", "mp4"})
        EXPECT_FALSE(LocalPlayback::isPlayable(name)) << name;

    // Slashes stay, while spaces, commas and both kinds of quotes are escaped.
    EXPECT_EQ(fileURI("/home/me/My Films/a,b'c\".mp4"), "file:///home/me/My%20Films/a%2Cb%27c%22.mp4");
    // Escaping works byte by byte: the accented letter is two bytes in UTF-8 and becomes %C3%A9,
    // while "~", "_", "-" and "." stay as they are.
    EXPECT_EQ(fileURI("/tmp/caf\xc3\xa9~_-.x"), "file:///tmp/caf%C3%A9~_-.x");
}

}  // namespace
}  // namespace tavro
