/*
 * Checks that draining a pipe returns the bytes already in it and never waits for more, whether
 * the writer is open, closed or the descriptor is invalid. One pipe is taken through these states
 * in order, so each expectation depends on the reads before it. A second test covers the lifetime,
 * permissions and link refusal of extractor work folders.
 */
#include "core/extract/pipe_drain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/extract/extractor_work_folder.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace {

// Owns both ends of a pipe and closes them on destruction; -1 marks an end that is no longer
// owned.
struct PipeEnds {
    int read = -1;
    int write = -1;
    PipeEnds() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~PipeEnds() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

TEST(PipeDrainTest, TakesWhatIsThereWithoutWaiting) {
    PipeEnds pipe;
    const auto start = std::chrono::steady_clock::now();
    // A plain blocking read would hang here, as the pipe is empty and its writer still open.
    EXPECT_EQ(drainWithoutBlocking(pipe.read), "");
    ASSERT_EQ(::write(pipe.write, "abc", 3), 3);
    EXPECT_EQ(drainWithoutBlocking(pipe.read), "abc") << "the writer is still open";
    ASSERT_EQ(::write(pipe.write, "rest", 4), 4);
    ::close(pipe.write);
    // Keeps the destructor from closing the same number twice.
    pipe.write = -1;
    // Bytes written before the close are still delivered; after them, end of file reads as empty.
    EXPECT_EQ(drainWithoutBlocking(pipe.read), "rest");
    EXPECT_EQ(drainWithoutBlocking(pipe.read), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(drainWithoutBlocking(-1), "");
}

TEST(ExtractorWorkFolderTest, RunFoldersArePrivateAndGoAway) {
    testing::TempFolder scratch;
    const auto base = scratch.path() / "base";
    std::filesystem::path made;
    {
        ExtractorWorkFolder folder(base, ExtractorWorkFolderNames::runPrefix);
        made = folder.path();
        struct stat info {};
        ASSERT_EQ(::stat(base.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(made.filename().string().starts_with("tavro-extractor-"));
        ExtractorWorkFolder other(base, ExtractorWorkFolderNames::runPrefix);
        EXPECT_NE(other.path(), made);
    }
    EXPECT_FALSE(std::filesystem::exists(made));

    // A base planted as a link to somewhere else is refused.
    const auto elsewhere = scratch.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, scratch.path() / "linked");
    EXPECT_THROW(ExtractorWorkFolder(scratch.path() / "linked", ExtractorWorkFolderNames::runPrefix),
                 std::system_error);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace tavro
