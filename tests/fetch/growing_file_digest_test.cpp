// The digest of a file read back while it is written: whatever order of
// restarts, resumes, rewrites and replacements the writer goes through, the
// digest handed back is the digest of the file as it finally is, or none;
// never that of bytes the file no longer holds.

#include "core/fetch/growing_file_digest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/util/crypto.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::fetchPatternBody;
using testkit::readFile;
using testkit::TempFolder;
using testkit::writeFile;

constexpr std::int64_t kBlock = GrowingFileDigestLimits::readBlockBytes;

// Writes `bytes` at `offset` as a download's body does: in pieces, each
// announced once it is in place.
void writeAt(GrowingFileDigest& digest, const std::filesystem::path& file, std::int64_t offset,
             const std::string& bytes, std::int64_t piece) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (std::int64_t done = 0; done < static_cast<std::int64_t>(bytes.size());) {
        const std::int64_t size = std::min<std::int64_t>(piece, static_cast<std::int64_t>(bytes.size()) - done);
        ASSERT_EQ(::pwrite(fd, bytes.data() + done, static_cast<std::size_t>(size), offset + done), size);
        done += size;
        digest.written(offset + done);
    }
    ::close(fd);
}

class GrowingFileDigestTest : public ::testing::Test {
protected:
    TempFolder dir{"tavro-growing-digest"};
    std::filesystem::path file = dir / "body.mp4";
};

TEST_F(GrowingFileDigestTest, AFileWrittenFrontToBackInAnyPiecesGivesItsDigest) {
    struct Case {
        std::int64_t size;
        std::int64_t piece;
    };
    // Below one block, on and around block edges, pieces that straddle them.
    for (const Case c : {Case{1, 1}, Case{kBlock - 1, 4096}, Case{kBlock, kBlock}, Case{kBlock + 1, 65'536},
                         Case{3 * kBlock + 17, 524'288}, Case{2 * kBlock, 1'000'003}}) {
        SCOPED_TRACE(std::to_string(c.size) + " in pieces of " + std::to_string(c.piece));
        std::filesystem::remove(file);
        GrowingFileDigest digest;
        digest.restart(file, 0);
        writeAt(digest, file, 0, fetchPatternBody(c.size, static_cast<unsigned>(c.size % 97)), c.piece);
        EXPECT_TRUE(testkit::isDigestOfFile(digest.finish(file), file));
    }
}

TEST_F(GrowingFileDigestTest, BytesKeptFromAnEarlierRunAreReadToo) {
    const std::string whole = fetchPatternBody(3 * kBlock + 5);
    const std::int64_t kept = kBlock + 123;
    writeFile(file, whole.substr(0, kept));
    GrowingFileDigest digest;
    digest.restart(file, kept);
    writeAt(digest, file, kept, whole.substr(kept), 262'144);
    EXPECT_TRUE(testkit::isDigestOfFile(digest.finish(file), file));
    EXPECT_EQ(digest.finish(file)->sha256, sha256Hex(whole)) << "a second finish reads the file again";
}

TEST_F(GrowingFileDigestTest, AWriterThatStartsAgainBelowWhatWasReadIsFollowedFromTheFirstByte) {
    // The first answer writes old bytes; the second starts again at the
    // first byte (a changed file) or part-way back (a retry), with other
    // content. Old bytes already read must not stay in the digest.
    for (const std::int64_t again : {std::int64_t{0}, kBlock / 2, 2 * kBlock}) {
        SCOPED_TRACE("again from " + std::to_string(again));
        std::filesystem::remove(file);
        GrowingFileDigest digest;
        digest.restart(file, 0);
        writeAt(digest, file, 0, fetchPatternBody(4 * kBlock, 1), 262'144);
        if (again == 0) {
            ASSERT_EQ(::truncate(file.c_str(), 0), 0);
        }
        digest.restart(file, again);
        writeAt(digest, file, again, fetchPatternBody(4 * kBlock - again, 2), 262'144);
        EXPECT_TRUE(testkit::isDigestOfFile(digest.finish(file), file));
    }
}

TEST_F(GrowingFileDigestTest, ABodyWrittenBesideAndMovedIntoPlaceKeepsItsDigest) {
    // A whole answer goes to a side file that is then renamed over the
    // destination, which held an older partial body.
    writeFile(file, fetchPatternBody(kBlock, 5));
    const std::filesystem::path side = dir / "body.mp4.body";
    GrowingFileDigest digest;
    digest.restart(file, kBlock);
    digest.restart(side, 0);
    writeAt(digest, side, 0, fetchPatternBody(2 * kBlock + 9, 6), 300'000);
    std::filesystem::rename(side, file);
    EXPECT_TRUE(testkit::isDigestOfFile(digest.finish(file), file));
}

TEST_F(GrowingFileDigestTest, ABodyMovedIntoPlaceBeforeItsBytesAreReadStillGivesItsDigest) {
    // An answer that came whole is written beside and moved at once: the
    // reader, told of its bytes under the side name, finds nothing there
    // and must wait for the name finish() gives, not give up. How far it
    // got before finish() is up to the threads; the pause lets it try.
    const std::filesystem::path side = dir / "body.mp4.body";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(file);
        GrowingFileDigest digest;
        digest.restart(side, 0);
        const std::string body = fetchPatternBody(3 * kBlock + 5, round + 1);
        writeFile(side, body);
        std::filesystem::rename(side, file);
        digest.written(static_cast<std::int64_t>(body.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(testkit::isDigestOfFile(digest.finish(file), file));
    }
}

TEST_F(GrowingFileDigestTest, AFileReplacedOrCutBehindItsBackGivesNoWrongDigest) {
    // Whether the reading got to the old bytes first is up to the threads;
    // either no digest or the digest of what is there now is right.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(file);
        GrowingFileDigest replaced;
        replaced.restart(file, 0);
        writeAt(replaced, file, 0, fetchPatternBody(3 * kBlock, 1), kBlock);
        const std::filesystem::path other = dir / "other";
        writeFile(other, fetchPatternBody(3 * kBlock, 2));
        std::filesystem::rename(other, file);
        if (const auto got = replaced.finish(file)) {
            EXPECT_TRUE(testkit::isDigestOfFile(got, file));
        }

        GrowingFileDigest cut;
        cut.restart(file, 0);
        writeAt(cut, file, 0, fetchPatternBody(3 * kBlock, 3), kBlock);
        ASSERT_EQ(::truncate(file.c_str(), kBlock / 3), 0);
        if (const auto got = cut.finish(file)) {
            EXPECT_TRUE(testkit::isDigestOfFile(got, file));
        }
    }
}

TEST_F(GrowingFileDigestTest, AMissingFileGivesNoDigest) {
    GrowingFileDigest digest;
    digest.restart(file, 0);
    EXPECT_FALSE(digest.finish(file));
    // Stopped with nothing to finish: the destructor lets the reader go.
    GrowingFileDigest abandoned;
    abandoned.restart(file, 0);
    writeAt(abandoned, file, 0, fetchPatternBody(2 * kBlock), kBlock);
}

}  // namespace
}  // namespace tavro
