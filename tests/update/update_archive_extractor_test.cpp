/*
 * Checks how untrusted archives are unpacked into a folder, and that nothing lands outside it. The
 * fixture builds an archive from a list of entries, writes it to disk and passes an open
 * descriptor to the extractor; most tests then compare the kind of refusal, or its absence, with
 * what they expect. A witness file beside the destination shows whether an entry escaped. The last
 * test covers the two path functions on their own, without any archive.
 */
#include "core/update/update_archive_extractor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/platform/file_descriptor.h"
#include "core/util/cancellation.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_archives.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::ArchiveEntry;
using testkit::ArchiveFormat;
using testkit::makeArchive;
using Case = UpdateArchiveError::Case;

class UpdateArchiveExtractorTest : public ::testing::Test {
protected:
    // The body may use folder and destination although they are declared below, because members
    // are initialised before it runs. outside.txt sits one level above the destination, where a
    // climbing entry would land.
    UpdateArchiveExtractorTest() {
        fs::create_directories(destination);
        testkit::writeFile(folder.path() / "outside.txt", "untouched");
    }

    // Goes through a real file because the extractor reads from a descriptor, which is closed on
    // return and also when the extractor throws. The archive lies beside the destination, not in
    // it.
    void extract(const std::string& bytes, const UpdateArchiveLimitsConfig& limits = {}, std::stop_token token = {}) {
        const auto file = folder.path() / "archive.bin";
        testkit::writeFile(file, bytes);
        FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        extractUpdateArchive(fd.get(), destination, token, limits);
    }

    // Returns the kind of refusal, or nothing when the archive was unpacked. The destination is
    // emptied first, so a name used by an earlier archive cannot pass for a repeated one.
    // Exceptions of other types go through and fail the test.
    std::optional<Case> refusal(const std::vector<ArchiveEntry>& entries, ArchiveFormat format = ArchiveFormat::zip,
                                const UpdateArchiveLimitsConfig& limits = {}) {
        fs::remove_all(destination);
        fs::create_directories(destination);
        try {
            extract(makeArchive(entries, format), limits);
        } catch (const UpdateArchiveError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    // Compares the full list of names, so a new file beside the destination is caught as well as a
    // changed one. Call it after at least one extraction, since archive.bin is expected to be
    // there.
    void expectOutsideUntouched() {
        EXPECT_EQ(testkit::readFile(folder.path() / "outside.txt"), "untouched");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
        // Directory order is unspecified, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"archive.bin", "extracted", "outside.txt"}));
    }

    testkit::TempFolder folder{"tavro-extract"};
    fs::path destination = folder.path() / "extracted";
};

TEST_F(UpdateArchiveExtractorTest, UnpacksFilesFoldersAndInsideLinksWithPlainModes) {
    // Both formats must give the same tree. Modes are reduced to two plain ones: 0775 becomes 0755
    // and 0666 becomes 0644. The link leads from Tavro/lib to Tavro/share/tavro, which is inside,
    // and the untidy last name comes out as Tavro/share/tavro/other.txt.
    for (const auto format : {ArchiveFormat::zip, ArchiveFormat::tarGzip}) {
        const std::vector<ArchiveEntry> entries = {
            ArchiveEntry::folder("Tavro/"),
            ArchiveEntry::file("Tavro/bin/Tavro", "#!/bin/sh\n", 0775),
            ArchiveEntry::file("Tavro/share/tavro/data.txt", "data", 0666),
            ArchiveEntry::symlink("Tavro/lib/current", "../share/tavro"),
            ArchiveEntry::file("./Tavro//share/tavro/./other.txt", "other"),
        };
        ASSERT_EQ(refusal(entries, format), std::nullopt);
        EXPECT_EQ(testkit::readFile(destination / "Tavro/share/tavro/data.txt"), "data");
        EXPECT_EQ(testkit::readFile(destination / "Tavro/share/tavro/other.txt"), "other");
        EXPECT_EQ(fs::read_symlink(destination / "Tavro/lib/current"), "../share/tavro");
        struct stat info {};
        ASSERT_EQ(::stat((destination / "Tavro/bin/Tavro").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        ASSERT_EQ(::stat((destination / "Tavro/share/tavro/data.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    expectOutsideUntouched();
}

TEST_F(UpdateArchiveExtractorTest, RefusesEntriesThatReachOutsideOrAreNotFilesFoldersOrLinks) {
    struct Row {
        const char* what;
        std::vector<ArchiveEntry> entries;
        ArchiveFormat format = ArchiveFormat::zip;
    };
    // Some rows look harmless one by one. "here" points to its own folder, so "here/../.." stays
    // inside when read as text, but the real path goes from Tavro to the destination and then
    // above it. A file under the link Tavro/lib would land in Tavro/x, which is inside, and is
    // refused all the same: nothing is written through a link. Hard links, pipes and devices use
    // tar, which has entry types for them.
    const Row rows[] = {
        {"a climbing name", {ArchiveEntry::file("../x", "evil")}},
        {"a climbing name inside", {ArchiveEntry::file("Tavro/../../x", "evil")}},
        {"an absolute name", {ArchiveEntry::file("/tmp/tavro-absolute-entry", "evil")}},
        {"a link to /", {ArchiveEntry::symlink("Tavro/root", "/")}},
        {"a link that climbs", {ArchiveEntry::symlink("Tavro/lib/up", "../../x")}},
        {"links that climb together",
         {ArchiveEntry::symlink("Tavro/here", "."), ArchiveEntry::symlink("Tavro/away", "here/../..")}},
        {"a link to nothing", {ArchiveEntry::symlink("Tavro/dangling", "missing")}},
        {"a file written through a link",
         {ArchiveEntry::symlink("Tavro/lib", "."), ArchiveEntry::file("Tavro/lib/x", "evil")}},
        {"a repeated file", {ArchiveEntry::file("Tavro/a", "1"), ArchiveEntry::file("Tavro/a", "2")}},
        {"a link replaced by a file", {ArchiveEntry::symlink("Tavro/a", "b"), ArchiveEntry::file("Tavro/a", "2")}},
        {"a set-user file", {ArchiveEntry::file("Tavro/bin/su", "x", 04755)}},
        {"a set-group file", {ArchiveEntry::file("Tavro/bin/sg", "x", 02755)}},
        {"a hard link out of the folder", {ArchiveEntry::hardlink("Tavro/passwd", "../../../../../../etc/passwd")},
         ArchiveFormat::tarGzip},
        {"a hard link to an absolute path", {ArchiveEntry::hardlink("Tavro/passwd", "/etc/passwd")},
         ArchiveFormat::tarGzip},
        {"a hard link to a file not unpacked", {ArchiveEntry::hardlink("Tavro/b", "Tavro/a")}, ArchiveFormat::tarGzip},
        {"a pipe", {{ArchiveEntry::Kind::fifo, "Tavro/pipe", {}, 0644, {}}}, ArchiveFormat::tarGzip},
        {"a device", {{ArchiveEntry::Kind::characterDevice, "Tavro/null", {}, 0644, {}}}, ArchiveFormat::tarGzip},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(refusal(row.entries, row.format), Case::unsafeEntry) << row.what;
    }
    // Checked by itself because this absolute path lies outside the temporary folder that the next
    // call lists.
    EXPECT_FALSE(fs::exists("/tmp/tavro-absolute-entry"));
    expectOutsideUntouched();
}

TEST_F(UpdateArchiveExtractorTest, AHardLinkToAFileUnpackedBeforeIsKept) {
    // Order matters: the file comes first. A hard link names its target from the top of the
    // archive, so it is "Tavro/a" and not "a".
    ASSERT_EQ(refusal({ArchiveEntry::file("Tavro/a", "same"), ArchiveEntry::hardlink("Tavro/b", "Tavro/a")},
                      ArchiveFormat::tarGzip),
              std::nullopt);
    EXPECT_EQ(testkit::readFile(destination / "Tavro/b"), "same");
}

TEST_F(UpdateArchiveExtractorTest, CountsAndBytesAreCapped) {
    // The bodies hold 4, 4 and 1 bytes, 9 in all over three entries. Both limits are inclusive: 3
    // entries and 9 bytes pass, while a limit of 2 entries or 8 bytes refuses.
    const std::vector<ArchiveEntry> three = {ArchiveEntry::file("a", "1234"), ArchiveEntry::file("b", "5678"),
                                             ArchiveEntry::file("c", "9")};
    EXPECT_EQ(refusal(three, ArchiveFormat::zip, {2, 1 << 20}), Case::tooManyEntries);
    EXPECT_EQ(refusal(three, ArchiveFormat::zip, {3, 1 << 20}), std::nullopt);
    EXPECT_EQ(refusal(three, ArchiveFormat::zip, {10, 8}), Case::tooLarge);
    EXPECT_EQ(refusal(three, ArchiveFormat::zip, {10, 9}), std::nullopt);
    // A body that compresses well is counted as it unpacks, not as it travels.
    const std::vector<ArchiveEntry> bomb = {ArchiveEntry::file("zeros", std::string(4 << 20, '\0'))};
    EXPECT_EQ(refusal(bomb, ArchiveFormat::tarGzip, {10, 1 << 20}), Case::tooLarge);
}

TEST_F(UpdateArchiveExtractorTest, GarbageIsUnreadableAndCancellationStops) {
    EXPECT_THROW(extract("this is not an archive"), UpdateArchiveError);
    try {
        extract(std::string(1000, 'x'));
    } catch (const UpdateArchiveError& error) {
        EXPECT_EQ(error.kind(), Case::unreadable);
    }
    std::stop_source stop;
    // Stopped before the call, so even a sound archive has to end in CancellationError. It is a
    // separate type from the archive errors.
    stop.request_stop();
    EXPECT_THROW(extract(makeArchive({ArchiveEntry::file("a", "1")}), {}, stop.get_token()), CancellationError);
}

TEST(UpdateArchivePathTest, NormalisesNamesAndJudgesLinkTargets) {
    // Empty and "." parts are dropped, and "./" leaves an empty name, which is still a valid
    // result. Dots within a name, as in "..a", are ordinary characters.
    EXPECT_EQ(normalizedArchivePath("a/./b//c/"), "a/b/c");
    EXPECT_EQ(normalizedArchivePath("./"), "");
    EXPECT_EQ(normalizedArchivePath("..a/b.."), "..a/b..");
    // These give no value at all. A ".." part is refused even where the path would stay inside, as
    // in "a/../b".
    for (const char* bad : {"", "/a", "a/../b", "..", "a/.."}) EXPECT_FALSE(normalizedArchivePath(bad)) << bad;

    EXPECT_TRUE(isContainedLinkTarget("a/b/link", "../c"));
    // The link lies two folders deep, so two steps up reach the top and are allowed; the third on
    // the next line leaves it.
    EXPECT_TRUE(isContainedLinkTarget("a/b/link", "../../c"));
    EXPECT_FALSE(isContainedLinkTarget("a/b/link", "../../../c"));
    EXPECT_FALSE(isContainedLinkTarget("link", "/etc"));
    EXPECT_FALSE(isContainedLinkTarget("link", ""));
    // Counted step by step from depth 1: "x" goes to 2, then three steps up pass 1 and 0 and end
    // above the top.
    EXPECT_FALSE(isContainedLinkTarget("a/link", "x/../../../y"));
}

}  // namespace
}  // namespace tavro
