/*
 * Checks the small JSON note that ties a finished file to the source it came from. A note joins a
 * source digest, the file's identity (device, inode, size and times) and an optional SHA-256. The
 * tests write it and read it back, feed the decoder damaged texts, and then compare a note with
 * real files after a rename, a copy and a changed time. A note that cannot be used reads as absent
 * instead of raising an error.
 */
#include "core/fetch/finished_download_note.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// Digests must be 64 lower-case hexadecimal digits. Using two different letters makes a mix-up of
// the two fields visible.
const std::string kSource(64, 'a');
const std::string kSha(64, 'b');

// A failed read is recorded as a test failure, and empty attributes are returned so that the
// calling test can go on.
FileAttributes attributesOf(const fs::path& file) {
    std::error_code error;
    const auto attributes = readFileAttributes(file, error);
    EXPECT_TRUE(attributes) << file << ": " << error.message();
    return attributes.value_or(FileAttributes{});
}

TEST(FinishedDownloadNoteTest, WritesTheFileIdentityAndReadsBack) {
    testkit::TempFolder dir;
    // The quarter second has an exact binary form, so the time survives the trip through text and
    // compares equal.
    const FinishedDownloadNote note{kSource, FileIdentity{2049, 77, 600'000, 7.5e8 + 0.25, 7.4e8}, kSha};
    const fs::path file = FinishedDownloadNote::pathFor(dir / "clip.mp4");
    EXPECT_EQ(file.filename(), "clip.mp4.finished.json");
    note.write(file);
    // The text is compared byte for byte: keys stand in alphabetical order, and a whole-numbered
    // time keeps its ".0".
    EXPECT_EQ(testkit::readFile(file), R"({"file":{"bytes":600000,"created":740000000.0,"device":2049,"inode":77,)"
                                       R"("modified":750000000.25},"sha256":")" +
                                           kSha + R"(","sourceDigest":")" + kSource + R"("})");
    EXPECT_EQ(FinishedDownloadNote::read(file), note);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4.finished.json"});

    // A file whose digest was not followed has none.
    FinishedDownloadNote bare = note;
    // A missing digest leaves its key out entirely instead of writing null.
    bare.sha256.reset();
    EXPECT_EQ(FinishedDownloadNote::decode(bare.encoded()), bare);
    EXPECT_EQ(bare.encoded().find("sha256"), std::string::npos);
}

TEST(FinishedDownloadNoteTest, AnythingButAWholeNoteReadsAsNone) {
    const std::string file = R"({"device":1,"inode":2,"bytes":3,"modified":4.5,"created":4.5})";
    // The rest goes in directly after the identity, so it has to bring its own leading comma.
    const auto text = [&](const std::string& digest, const std::string& identity, const std::string& rest = "") {
        return R"({"sourceDigest":")" + digest + R"(","file":)" + identity + rest + "}";
    };
    const std::vector<std::pair<const char*, std::string>> cases{
        {"not JSON", "{"},
        {"array", "[]"},
        {"missing digest", R"({"file":)" + file + "}"},
        {"short digest", text("abc", file)},
        {"upper-case digest", text(std::string(64, 'A'), file)},
        {"missing file", R"({"sourceDigest":")" + kSource + R"("})"},
        {"file not an object", text(kSource, "[1,2]")},
        {"file without an inode", text(kSource, R"({"device":1,"bytes":3,"modified":4.5,"created":4.5})")},
        {"negative inode", text(kSource, R"({"device":1,"inode":-2,"bytes":3,"modified":4.5,"created":4.5})")},
        {"negative size", text(kSource, R"({"device":1,"inode":2,"bytes":-3,"modified":4.5,"created":4.5})")},
        {"string time", text(kSource, R"({"device":1,"inode":2,"bytes":3,"modified":"4.5","created":4.5})")},
        {"sha256 not hexadecimal", text(kSource, file, R"(,"sha256":")" + std::string(64, 'z') + R"(")")},
        {"sha256 a number", text(kSource, file, R"(,"sha256":5)")},
    };
    for (const auto& [name, value] : cases) EXPECT_FALSE(FinishedDownloadNote::decode(value)) << name;
    // Unknown keys are ignored and a null reads as absent.
    const auto lenient = FinishedDownloadNote::decode(text(kSource, file, R"(,"sha256":null,"other":[1])"));
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(lenient->sha256);

    testkit::TempFolder dir;
    EXPECT_FALSE(FinishedDownloadNote::read(dir / "missing.finished.json"));
    // A huge file is not read whole.
    testkit::writeFile(dir / "big.finished.json", std::string(1 << 20, ' ') + text(kSource, file));
    EXPECT_FALSE(FinishedDownloadNote::read(dir / "big.finished.json"));
}

TEST(FinishedDownloadNoteTest, ItSpeaksForItsFileUnderAnyNameAndForNothingElse) {
    testkit::TempFolder dir;
    const fs::path clip = dir / "clip.mp4";
    testkit::writeFile(clip, "the finished body");
    const auto note = FinishedDownloadNote::of(kSource, attributesOf(clip), std::nullopt);
    // Must be an ASSERT, since the lines below dereference the note.
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->describes(kSource, attributesOf(clip)));
    EXPECT_FALSE(note->describes(std::string(64, 'c'), attributesOf(clip))) << "another source";

    // A rename keeps the file; a copy, a touch and a rewrite do not.
    fs::rename(clip, dir / "Report.mp4");
    EXPECT_TRUE(note->describes(kSource, attributesOf(dir / "Report.mp4")));
    // The copy takes over the original name, but it is a new file with its own inode.
    fs::copy_file(dir / "Report.mp4", clip);
    EXPECT_FALSE(note->describes(kSource, attributesOf(clip)));
    fs::last_write_time(dir / "Report.mp4", fs::last_write_time(dir / "Report.mp4") + std::chrono::seconds(1));
    EXPECT_FALSE(note->describes(kSource, attributesOf(dir / "Report.mp4")));

    // Only a regular file has an identity to note.
    EXPECT_FALSE(FinishedDownloadNote::of(kSource, attributesOf(dir.path()), std::nullopt));
    // A directory matches no note, even when the source digest is right.
    EXPECT_FALSE(note->describes(kSource, attributesOf(dir.path())));
}

}  // namespace
}  // namespace tavro
