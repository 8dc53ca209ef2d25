#include "core/media/ordered_track_join.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>

#include "core/media/segment_join.h"
#include "core/model/engine_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::runFfmpeg;
using testkit::TempFolder;

// One encoding cut into 1 s transport stream pieces, as an HLS server holds
// it, sorted by name.
class OrderedTrackJoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::findTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
        fs::create_directories(folder);
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=64x64:rate=10", "-f", "lavfi", "-i",
                               "sine=duration=6", "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-f", "hls",
                               "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
                               (folder / "v_%03d.ts").string(), (folder / "v.m3u8").string()}));
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".ts") pieces.push_back(entry.path());
        }
        std::sort(pieces.begin(), pieces.end());
        ASSERT_GE(pieces.size(), 5u);
        expected = std::string();
        for (const auto& piece : pieces) expected += testkit::readFile(piece);
    }

    TempFolder root;
    fs::path folder = root / "work";
    fs::path joined = root / "work" / "v_joined.ts";
    std::vector<fs::path> pieces;
    std::string expected;
};

// The joined bytes of a file sink, read back once the join is over.
FileDescriptor fileSink(const fs::path& path) {
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

std::string drain(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST_F(OrderedTrackJoinTest, PiecesArrivingInAnyOrderFromAnyThreadAreJoinedInPlayOrderAndKept) {
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    bool whole = false;
    {
        OrderedTrackJoin join(pieces.size(), fileSink(joined), {});
        std::thread announcer([&] {
            for (const std::size_t i : order) {
                join.pieceReady(i, pieces[i]);
                join.pieceReady(i, pieces.front());  // a second word on a piece is ignored
            }
            join.pieceReady(pieces.size(), pieces.front());  // out of range: ignored
        });
        announcer.join();
        whole = join.finish({});
    }
    EXPECT_TRUE(whole);
    EXPECT_EQ(testkit::readFile(joined), expected);  // byte for byte
    for (const auto& piece : pieces) EXPECT_TRUE(fs::exists(piece)) << piece;  // a later run may take them over
}

TEST_F(OrderedTrackJoinTest, AReaderSuppliesThePiecesBytesAndAPipeReaderSeesTheEnd) {
    // The files the join is told of hold something else (ciphertext, say);
    // the reader gives the bytes that go in, and they are checked as a
    // transport stream like a file's.
    std::vector<fs::path> stand;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        stand.push_back(folder / ("cipher_" + std::to_string(i)));
        testkit::writeFile(stand.back(), "not these bytes");
    }
    std::vector<std::string> plain;
    for (const auto& piece : pieces) plain.push_back(testkit::readFile(piece));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor readEnd(ends[0]);
    OrderedTrackJoin::Options options;
    std::vector<std::size_t> asked;
    options.reader = [&](std::size_t index, const fs::path& file) -> std::optional<std::span<const std::uint8_t>> {
        EXPECT_EQ(file, stand[index]);
        asked.push_back(index);
        return std::span(reinterpret_cast<const std::uint8_t*>(plain[index].data()), plain[index].size());
    };
    OrderedTrackJoin join(pieces.size(), FileDescriptor(ends[1]), std::move(options));
    std::string received;
    std::thread reader([&] { received = drain(readEnd.get()); });  // ends only when the join closes the pipe
    for (std::size_t i = pieces.size(); i-- > 0;) join.pieceReady(i, stand[i]);
    EXPECT_TRUE(join.finish({}));
    reader.join();
    EXPECT_EQ(received, expected);
    std::vector<std::size_t> inOrder(pieces.size());
    for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
    EXPECT_EQ(asked, inOrder);
}

TEST_F(OrderedTrackJoinTest, GivesUpAndEndsTheSinkWhenTheTrackCannotBeJoinedByBytes) {
    // Another encoding spliced in starts its clock again.
    const fs::path spliced = folder / "v_002x.ts";
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=10", "-c:v", "libx264", "-g", "10",
                           "-f", "mpegts", spliced.string()}));
    const fs::path packed = folder / "audio.aac";
    testkit::writeFile(packed, std::string(1000, 'x'));
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        bool announceAll;
        bool readerThrows;
    };
    const Case cases[] = {
        {"a spliced piece", {pieces[0], pieces[1], spliced, pieces[2]}, true, false},
        {"a piece that is not transport stream", {pieces[0], packed, pieces[1]}, true, false},
        {"a piece never announced", {pieces[0], pieces[1], pieces[2]}, false, false},
        {"a piece its reader cannot give", {pieces[0], pieces[1], pieces[2]}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        FileDescriptor readEnd(ends[0]);
        std::string received;
        std::thread reader([&] { received = drain(readEnd.get()); });
        {
            OrderedTrackJoin::Options options;
            if (c.readerThrows) {
                options.reader = [](std::size_t index, const fs::path&) -> std::optional<std::span<const std::uint8_t>> {
                    if (index == 1) throw EngineError::badManifest("AES-128 key was not fetched");
                    return std::nullopt;
                };
            }
            OrderedTrackJoin join(c.files.size(), FileDescriptor(ends[1]), std::move(options));
            const std::size_t announced = c.announceAll ? c.files.size() : c.files.size() - 1;
            for (std::size_t i = 0; i < announced; ++i) join.pieceReady(i, c.files[i]);
            EXPECT_FALSE(join.finish({}));
        }
        // The pipe ends (the reader is not left waiting) short of the track.
        reader.join();
        EXPECT_LT(received.size(), expected.size());
    }
}

TEST_F(OrderedTrackJoinTest, FragmentedPiecesAfterAnInitializationSectionAreTakenAsTheyAre) {
    // Not transport stream, so no clock check: the bytes go in as they are.
    std::vector<fs::path> parts;
    std::string whole;
    for (int i = 0; i < 3; ++i) {
        parts.push_back(folder / ("part" + std::to_string(i) + ".m4s"));
        const std::string bytes(1000 + i, static_cast<char>('a' + i));
        testkit::writeFile(parts.back(), bytes);
        whole += bytes;
    }
    OrderedTrackJoin::Options options;
    options.transportStream = false;
    {
        OrderedTrackJoin join(parts.size(), fileSink(joined), std::move(options));
        for (std::size_t i = 0; i < parts.size(); ++i) join.pieceReady(i, parts[i]);
        EXPECT_TRUE(join.finish({}));
    }
    EXPECT_EQ(testkit::readFile(joined), whole);
}

TEST_F(OrderedTrackJoinTest, AGoneReaderFailsTheJoinWithoutEndingTheProgram) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // the tool went away: writing raises SIGPIPE, which the join holds back
    OrderedTrackJoin join(pieces.size(), FileDescriptor(ends[1]), {});
    for (std::size_t i = 0; i < pieces.size(); ++i) join.pieceReady(i, pieces[i]);
    EXPECT_FALSE(join.finish({}));
}

TEST_F(OrderedTrackJoinTest, AStoppedWaitIsACancellationAndAnAbandonedJoinEnds) {
    {
        OrderedTrackJoin join(pieces.size(), fileSink(joined), {});
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) join.pieceReady(i, pieces[i]);
        std::stop_source stop;
        stop.request_stop();
        // Every piece announced, so the wait is real until the stop is seen.
        join.pieceReady(pieces.size() - 1, pieces.back());
        bool cancelled = false;
        try {
            (void)join.finish(stop.get_token());
        } catch (const std::exception& error) {
            cancelled = isCancellation(error);
        }
        EXPECT_TRUE(cancelled);
    }
    {
        // Destroyed while the fetch failed half way: the thread ends with it.
        OrderedTrackJoin join(pieces.size(), fileSink(joined), {});
        join.pieceReady(0, pieces[0]);
        join.pieceReady(1, pieces[1]);
    }
    // Nothing to join: done at once.
    OrderedTrackJoin none(0, fileSink(joined), {});
    EXPECT_TRUE(none.finish({}));
}

}  // namespace
}  // namespace tavro
