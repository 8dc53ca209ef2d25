// Archived files are hashed again only when their identity changed.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/model/artifact_digest_cache.h"
#include "core/model/media_archive.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FileAttributes attributesOf(const fs::path& path) {
    std::error_code error;
    auto attributes = readFileAttributes(path, error);
    EXPECT_TRUE(attributes) << error.message();
    return attributes.value_or(FileAttributes{});
}

TEST(ArtifactDigestCacheTest, RemembersADigestWhileTheFileKeepsItsIdentity) {
    testkit::TempFolder folder;
    const fs::path file = folder.path() / "clip.mp4";
    testkit::writeFile(file, "first content");
    ArtifactDigestCache cache;
    const std::string first = cache.digest(file, attributesOf(file));
    EXPECT_EQ(first, MediaArchive::digest(file));
    EXPECT_EQ(cache.digest(file, attributesOf(file)), first);
    EXPECT_EQ(cache.computedCount(), 1u);

    // Same size, other bytes, a later modification time: read again.
    testkit::writeFile(file, "other content");
    fs::last_write_time(file, fs::last_write_time(file) + 2s);
    EXPECT_EQ(cache.digest(file, attributesOf(file)), MediaArchive::digest(file));
    EXPECT_EQ(cache.computedCount(), 2u);

    // Replaced by another file under the same name (another inode).
    const fs::path other = folder.path() / "other.mp4";
    testkit::writeFile(other, "third content");
    fs::last_write_time(other, fs::last_write_time(file));
    fs::rename(other, file);
    EXPECT_EQ(cache.digest(file, attributesOf(file)), MediaArchive::digest(file));
    EXPECT_EQ(cache.computedCount(), 3u);

    // Without an identity nothing is remembered.
    FileAttributes bare;
    cache.digest(file, bare);
    cache.digest(file, bare);
    EXPECT_EQ(cache.computedCount(), 5u);
}

TEST(ArtifactDigestCacheTest, ADigestMadeOnTheWayIsTakenUntilTheFileChanges) {
    testkit::TempFolder folder;
    const fs::path file = folder.path() / "clip.mp4";
    testkit::writeFile(file, "downloaded content");
    const std::string digest = MediaArchive::digest(file);
    ArtifactDigestCache cache;
    cache.remember(file, FileDigest{digest, attributesOf(file)});

    // The archive measures the file without reading it.
    CaptureJob job;
    job.source.url = "https://media.example/clip.mp4";
    const auto artifacts = MediaArchive::measure(job, file, &cache);
    ASSERT_EQ(artifacts.size(), 1u);
    EXPECT_EQ(artifacts[0].sha256, digest);
    EXPECT_EQ(cache.computedCount(), 0u);

    // Rewritten since: the remembered digest no longer speaks for it.
    testkit::writeFile(file, "rewritten content!");
    fs::last_write_time(file, fs::last_write_time(file) + 2s);
    EXPECT_EQ(MediaArchive::measure(job, file, &cache)[0].sha256, MediaArchive::digest(file));
    EXPECT_EQ(cache.computedCount(), 1u);

    // A digest read with incomplete attributes is not taken.
    const fs::path other = folder.path() / "other.mp4";
    testkit::writeFile(other, "other content");
    cache.remember(other, FileDigest{std::string(64, '0'), FileAttributes{}});
    EXPECT_EQ(cache.digest(other, attributesOf(other)), MediaArchive::digest(other));
}

}  // namespace
}  // namespace tavro
