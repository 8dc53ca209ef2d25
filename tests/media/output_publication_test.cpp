/*
 * Publishes small staged files with OutputPublication::publish and checks the name chosen, the
 * bytes that arrive and what both folders hold afterwards. The staging and destination folders
 * share one temporary root, so files can be renamed straight across; a synced or network storage
 * kind, or staging on tmpfs, brings in the copying path instead. Tests that need a failing or
 * observed file system start from PublicationSystemCalls::system() and replace single calls. One
 * rule runs through them: a publish that fails adds nothing to the destination and keeps the
 * staged files, while one that succeeds takes them out of staging.
 */
#include "core/media/output_publication.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "core/model/engine_error.h"
#include "core/platform/held_temporary.h"
#include "core/util/cancellation.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::folderEntries;
using testkit::TempFolder;
using testkit::readFile;
using testkit::writeFile;
using Keep = DownloadDestination::Collision;

class OutputPublicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(staging);
        fs::create_directories(destination);
    }

    // The same name can be staged again once a publish has taken the earlier file away.
    fs::path stage(const std::string& name, const std::string& bytes) {
        writeFile(staging / name, bytes);
        return staging / name;
    }

    // Gives the message as a string, so that a publish that wrongly succeeds shows up as "no
    // error" in the comparison. Any exception that is not an EngineError passes through and fails
    // the test.
    std::string publishError(const std::function<void()>& call) {
        try {
            call();
        } catch (const EngineError& error) {
            return error.message();
        }
        return "no error";
    }

    // Has to stay above the two paths, which are built from it: members are initialized in the
    // order of their declaration.
    TempFolder root;
    fs::path staging = root / "staging";
    fs::path destination = root / "destination";
    const std::optional<DestinationStorageKind> local = DestinationStorageKind::local();
};

TEST_F(OutputPublicationTest, NumbersTakenNamesAndLetsSideFilesDecide) {
    // The first file gets the plain name and numbering begins at 2, so there is no "Clip (1).mp4".
    const auto first = OutputPublication::publish(stage("a.mp4", "1"), {}, destination, "Clip", Keep::keepBoth, {}, local);
    const auto second = OutputPublication::publish(stage("a.mp4", "2"), {}, destination, "Clip", Keep::keepBoth, {}, local);
    EXPECT_EQ(first, destination / "Clip.mp4");
    EXPECT_EQ(second, destination / "Clip (2).mp4");
    EXPECT_EQ(readFile(first), "1");
    EXPECT_EQ(readFile(second), "2");

    // Only a side file's name is taken: the whole group moves on.
    writeFile(destination / "Talk.en.srt", "old");
    // A side file's name is the stem, a dot and the second half of the pair: "Talk" and "en.srt"
    // give "Talk.en.srt". The media moves on to (2) as well, although "Talk.mp4" is free, so that
    // the names in a group keep matching.
    const auto media = OutputPublication::publish(stage("t.mp4", "m"), {{stage("t.srt", "s"), "en.srt"}}, destination,
                                                  "Talk", Keep::keepBoth, {}, local);
    EXPECT_EQ(media, destination / "Talk (2).mp4");
    EXPECT_EQ(readFile(destination / "Talk (2).en.srt"), "s");
    EXPECT_EQ(readFile(destination / "Talk.en.srt"), "old");

    // An expected side file that did not come still keeps the name free of an old one.
    writeFile(destination / "Show.en.vtt", "old");
    // No side file is staged here; "en.vtt" is only announced as expected. "Show.mp4" would be
    // free, but it would then stand beside the old "Show.en.vtt" as if the two belonged together.
    EXPECT_EQ(OutputPublication::publish(stage("s.mp4", "m"), {}, destination, "Show", Keep::keepBoth, {"en.vtt"}, local),
              destination / "Show (2).mp4");
    EXPECT_TRUE(folderEntries(staging).empty());
}

TEST_F(OutputPublicationTest, RefusalsLeaveBothFoldersUnchanged) {
    writeFile(destination / "Clip.mp4", "old");
    const auto media = stage("a.mp4", "new");
    const auto side = stage("a.srt", "sub");
    // Taken after the old file is written, so it holds exactly what a refused publish has to leave
    // behind.
    const auto before = folderEntries(destination);

    EXPECT_EQ(publishError([&] {
                  OutputPublication::publish(media, {{side, "srt"}}, destination, "Clip", Keep::fail, {}, local);
              }),
              "A file with this name already exists. Choose Keep both or use another filename.");
    // Media and side file would both become "Other.mp4". A higher number cannot part them, since
    // it applies to the whole group, so this is refused even with keepBoth.
    EXPECT_EQ(publishError([&] {
                  OutputPublication::publish(media, {{side, "mp4"}}, destination, "Other", Keep::keepBoth, {}, local);
              }),
              "Two output files use the same filename.");
    EXPECT_EQ(folderEntries(destination), before);
    // The set above compares names only; an overwritten file would show just in its content.
    EXPECT_EQ(readFile(destination / "Clip.mp4"), "old");
    EXPECT_EQ(folderEntries(staging), (std::set<std::string>{"a.mp4", "a.srt"}));
}

TEST_F(OutputPublicationTest, CapsLongNamesOnWholeCharacters) {
    const std::string letters(300, 'x');
    // A file name may have 255 bytes. Four are set aside for ".mp4", which leaves 251 for the
    // stem.
    EXPECT_EQ(OutputPublication::cappedFilenameStem(letters, "", 4), std::string(251, 'x'));
    // The number is never cut off. Its four bytes come out of the stem instead: 251 - 4 = 247
    // letters, then " (2)".
    EXPECT_EQ(OutputPublication::cappedFilenameStem(letters, " (2)", 4), std::string(247, 'x') + " (2)");
    // "é" is two bytes: 251 bytes of budget hold 125 of them, never half of one.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(OutputPublication::cappedFilenameStem(accents, "", 4).size(), 250u);
    // An empty stem would give a name such as ".mp4", so a fixed word takes its place.
    EXPECT_EQ(OutputPublication::cappedFilenameStem("", "", 4), "output");

    EXPECT_EQ(OutputPublication::publish(stage("a.mp4", "1"), {}, destination, "", Keep::keepBoth, {}, local),
              destination / "output.mp4");
    const auto longName = OutputPublication::publish(stage("b.mp4", "2"), {}, destination, letters, Keep::keepBoth, {}, local);
    // The 300 letters are cut to 251, and ".mp4" fills the name up to exactly 255 bytes.
    EXPECT_EQ(longName.filename().string().size(), 255u);
}

TEST_F(OutputPublicationTest, AnotherVolumeTakesTheCopyPathAndLeavesNoPartFile) {
    // The test needs a second volume that it can write to; tmpfs serves as one where it is
    // mounted.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    TempFolder other;  // under /tmp
    // The staged files live on tmpfs, the destination on the temporary folder's volume.
    TempFolder staged("tavro-publish", "/dev/shm");
    const fs::path shm = staged.path();
    // A rename cannot cross volumes, so these bytes have to be copied, and the whole content is
    // compared below.
    writeFile(shm / "m.mp4", std::string(600000, 'v'));
    writeFile(shm / "m.srt", "sub");
    writeFile(destination / "Clip.mp4", "old");

    // The taken "Clip.mp4" shows that numbering also works on the copy path, again for media and
    // side file together.
    const auto media = OutputPublication::publish(shm / "m.mp4", {{shm / "m.srt", "srt"}}, destination, "Clip",
                                                  Keep::keepBoth, {}, local);
    EXPECT_EQ(media, destination / "Clip (2).mp4");
    EXPECT_EQ(readFile(media), std::string(600000, 'v'));
    // The exact set would reveal a part file left behind by the copy.
    EXPECT_EQ(folderEntries(destination), (std::set<std::string>{"Clip.mp4", "Clip (2).mp4", "Clip (2).srt"}));
    EXPECT_TRUE(folderEntries(shm).empty());  // staged files are gone once all are committed
}

TEST_F(OutputPublicationTest, SyncedFoldersAlwaysCopyThroughPartFiles) {
    std::vector<std::string> renamed;
    PublicationSystemCalls calls = PublicationSystemCalls::system();
    // Kept before the member is replaced. Calling calls.renameNoReplace from inside the new
    // function would make it call itself without end.
    const auto realRename = calls.renameNoReplace;
    calls.renameNoReplace = [&](const char* from, const char* to) {
        renamed.emplace_back(fs::path(from).filename().string());
        return realRename(from, to);
    };
    // Both folders are on one volume, where a direct rename would do. The storage kind alone
    // demands the copy.
    const auto media = OutputPublication::publish(stage("a.mp4", "data"), {}, destination, "Clip", Keep::keepBoth, {},
                                                  DestinationStorageKind::cloudSynced("Drive"), {}, calls);
    EXPECT_EQ(readFile(media), "data");
    // The single rename is the one that gives the finished part file its final name. The staged
    // "a.mp4" is never renamed itself.
    ASSERT_EQ(renamed.size(), 1u);
    // A held part file, which the leftover sweep knows should a kill leave it.
    EXPECT_EQ(renamed[0].rfind(".tavro-part-", 0), 0u) << renamed[0];
    EXPECT_EQ(heldTemporaryForm(renamed[0]), HeldTemporaryForm::file) << renamed[0];
    EXPECT_EQ(folderEntries(destination), (std::set<std::string>{"Clip.mp4"}));
}

TEST_F(OutputPublicationTest, FileSystemsWithoutNoReplaceRenameFallBackToLinkThenPlaceholder) {
    struct Case {
        bool linkWorks;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.linkWorks ? "link" : "placeholder");
        TempFolder folder;
        writeFile(folder / "Clip.mp4", "old");
        PublicationSystemCalls calls = PublicationSystemCalls::system();
        // EINVAL is how Linux reports a file system that does not support a rename that refuses to
        // replace.
        calls.renameNoReplace = [](const char*, const char*) {
            errno = EINVAL;
            return -1;
        };
        if (!c.linkWorks) {
            // EPERM is the usual answer where hard links are not supported. With both calls
            // refused, publish has to claim the name in yet another way.
            calls.link = [](const char*, const char*) {
                errno = EPERM;
                return -1;
            };
        }
        const auto media = OutputPublication::publish(stage("a.mp4", "new"), {}, folder.path(), "Clip", Keep::keepBoth,
                                                      {}, local, {}, calls);
        // The fallbacks must notice a taken name too. One that simply overwrote "Clip.mp4" would
        // pass for a success without this check and the next ones.
        EXPECT_EQ(media, folder / "Clip (2).mp4");
        EXPECT_EQ(readFile(media), "new");
        EXPECT_EQ(readFile(folder / "Clip.mp4"), "old");
        EXPECT_EQ(folderEntries(folder.path()), (std::set<std::string>{"Clip.mp4", "Clip (2).mp4"}));
    }
}

TEST_F(OutputPublicationTest, AFullVolumeRollsBackEveryCommittedFile) {
    PublicationSystemCalls calls = PublicationSystemCalls::system();
    int writes = 0;
    // Counts across all files of the publish. The three bytes "sub" take one write, so the second
    // write belongs to the media.
    calls.write = [&](int fd, const void* bytes, std::size_t count) -> long {
        if (++writes == 2) {  // the side file was committed first; the media fails
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, count);
    };
    // An unrelated file makes the snapshot more than an empty set, so a rollback that removed too
    // much would show as well.
    writeFile(destination / "keep.txt", "x");
    const auto before = folderEntries(destination);
    EXPECT_EQ(publishError([&] {
                  OutputPublication::publish(stage("a.mp4", "media"), {{stage("a.srt", "sub"), "srt"}}, destination,
                                             "Clip", Keep::keepBoth, {}, DestinationStorageKind::networkVolume("/mnt/x"),
                                             {}, calls);
              }),
              "The download folder is full.");
    EXPECT_EQ(folderEntries(destination), before);
    // The side file had already reached the destination, yet its staged original is still here.
    // Staged files may therefore be removed only when the whole group is in place.
    EXPECT_EQ(folderEntries(staging), (std::set<std::string>{"a.mp4", "a.srt"}));
}

TEST_F(OutputPublicationTest, FileSystemFailuresHaveTheirSentences) {
    // Builds the step that a case applies to its own set of calls. The error number is captured by
    // value, because this function has long returned when a write takes place.
    const auto failingWrite = [](int error) {
        return [error](PublicationSystemCalls& calls) {
            calls.write = [error](int, const void*, std::size_t) -> long {
                errno = error;
                return -1;
            };
        };
    };
    // Outside the table because they are checked after the loop. Only the last case changes them.
    int renames = 0;
    std::string lastName;
    struct Case {
        std::string name;
        std::function<void(PublicationSystemCalls&)> inject;
        bool staged;
        std::optional<DestinationStorageKind> storage;
        std::string expected;
    };
    // The write errors use a synced folder, since a local publish on the same volume could rename
    // the file without writing a byte. The numbers in the sentences are the Linux values: EIO is 5
    // and ENOENT is 2.
    const Case cases[] = {
        {"write error", failingWrite(EIO), true, DestinationStorageKind::cloudSynced("Drive"),
         "Could not save the download output (filesystem error 5)."},
        {"refused write", failingWrite(EACCES), true, DestinationStorageKind::cloudSynced("Drive"),
         "Could not write to the download folder. Check its permissions."},
        {"staged file gone", [](PublicationSystemCalls&) {}, false, DestinationStorageKind::cloudSynced("Drive"),
         "Could not read staged download output (filesystem error 2)."},
        // Every name up to the cap is taken.
        {"no free name",
         [&](PublicationSystemCalls& calls) {
             calls.renameNoReplace = [&](const char*, const char* to) {
                 ++renames;
                 lastName = fs::path(to).filename().string();
                 errno = EEXIST;
                 return -1;
             };
         },
         true, local, "No available filename was found. Choose a different filename."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed publish keeps its staged file, so the folder is emptied; the case without a
        // staged file depends on that.
        fs::remove_all(staging);
        fs::create_directories(staging);
        const fs::path media = c.staged ? stage("a.mp4", "media") : staging / "a.mp4";
        PublicationSystemCalls calls = PublicationSystemCalls::system();
        c.inject(calls);
        EXPECT_EQ(publishError([&] {
                      OutputPublication::publish(media, {}, destination, "Clip", Keep::keepBoth, {}, c.storage, {},
                                                 calls);
                  }),
                  c.expected);
        EXPECT_TRUE(folderEntries(destination).empty());
        EXPECT_EQ(folderEntries(staging).size(), c.staged ? 1u : 0u);
    }
    // The plain name is the first attempt and the number 2 belongs to the second, so the last
    // number equals the count of attempts. With a limit of 3 the names would be "Clip", "Clip (2)"
    // and "Clip (3)".
    EXPECT_EQ(renames, OutputPublication::Limits::maxAttempts);
    EXPECT_EQ(lastName, "Clip (" + std::to_string(OutputPublication::Limits::maxAttempts) + ").mp4");
}

TEST_F(OutputPublicationTest, CancellationLeavesTheFolderAsItWas) {
    std::stop_source source;
    PublicationSystemCalls calls = PublicationSystemCalls::system();
    int writes = 0;
    calls.write = [&](int fd, const void* bytes, std::size_t count) -> long {
        // The write itself still succeeds. Publish has to notice the request on its own and give
        // up between steps.
        if (++writes == 2) source.request_stop();  // while the second of three files is copied
        return ::write(fd, bytes, count);
    };
    // Sized from the copy buffer, so that a large file keeps needing more than one buffer if the
    // limit is changed.
    const std::string big(OutputPublication::Limits::copyBufferBytes * 2, 'b');
    EXPECT_THROW(OutputPublication::publish(stage("a.mp4", big), {{stage("a.srt", big), "srt"}, {stage("a.vtt", "v"), "vtt"}},
                                            destination, "Clip", Keep::keepBoth, {},
                                            DestinationStorageKind::cloudSynced("Drive"), source.get_token(), calls),
                 CancellationError);
    EXPECT_TRUE(folderEntries(destination).empty());
    // All three staged files survive, whatever had been copied by then, so the publish can be
    // tried again.
    EXPECT_EQ(folderEntries(staging).size(), 3u);
}

TEST_F(OutputPublicationTest, RacingPublishersAllGetDistinctNamesAndNothingIsReplaced) {
    constexpr int publishers = 12;
    // Each file contains its publisher's number, which later shows whose bytes ended up under
    // which name.
    for (int i = 0; i < publishers; ++i) writeFile(staging / ("s" + std::to_string(i) + ".mp4"), std::to_string(i));
    // Sized before the threads start. Each thread writes only its own element and the vector never
    // grows, so no lock is needed.
    std::vector<fs::path> results(publishers);
    {
        // The block ends by joining all threads, so the results are complete when they are read
        // below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < publishers; ++i) {
            // The index is copied into the thread, because the loop goes on changing it; the rest
            // is shared by reference.
            threads.emplace_back([&, i] {
                results[i] = OutputPublication::publish(staging / ("s" + std::to_string(i) + ".mp4"), {}, destination,
                                                        "Race", Keep::keepBoth, {}, local);
            });
        }
    }
    std::set<fs::path> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(publishers));
    // Distinct names alone would not show a file that was replaced by another publisher; the
    // content does.
    for (int i = 0; i < publishers; ++i) EXPECT_EQ(readFile(results[i]), std::to_string(i));
    EXPECT_EQ(folderEntries(destination).size(), static_cast<std::size_t>(publishers));
}

}  // namespace
}  // namespace tavro
