// The thumbnail cache decodes each file once per size off the GUI thread,
// shares a running decode among every request for its key, answers on the
// GUI thread, stays within 256 images and 32 MiB, remembers no failure, and
// decodes a file again when it changed on disk.

#include "app/window/job_thumb_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <mutex>
#include <vector>

#include "tests/app/window/thumbnail_fixtures.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::qpath;
using testkit::TempFolder;

// A decoder that counts its calls, can be held at the start of each decode,
// and answers an image of a chosen size, or none.
class ScriptedDecoder final : public ThumbnailDecoder {
public:
    // Called off the GUI thread while a test reads the results on it. The call is recorded before
    // the wait on the gate, so a held decode already counts, and a failing one counts too.
    std::optional<QImage> decode(const QString& path, int maxPixelSize) const override {
        {
            // The inner block ends the lock before the gate. Waiting with the mutex held would
            // block calls() and decodeThread() for as long as the decode is held.
            std::lock_guard lock(mutex_);
            calls_.push_back(JobThumbCache::key(path, maxPixelSize));
            decodeThread_ = QThread::currentThread();
        }
        // The flag is read once per decode: a decode already waiting here needs a permit even
        // after held is cleared.
        if (held) gate.acquire();
        if (fails) return std::nullopt;
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    }
    std::vector<QString> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    QThread* decodeThread() const {
        std::lock_guard lock(mutex_);
        return decodeThread_;
    }

    // Atomic, because tests flip these on the GUI thread while decodes may be reading them.
    std::atomic<bool> held = false;
    std::atomic<bool> fails = false;
    // Not guarded, so it must be set before the requests that should use it and left alone while
    // decodes run.
    QSize size{96, 54};
    // Starts with no permits; each release(1) lets one held decode go on.
    mutable QSemaphore gate;

private:
    mutable std::mutex mutex_;
    mutable std::vector<QString> calls_;
    mutable QThread* decodeThread_ = nullptr;
};

class JobThumbCacheTest : public ::testing::Test {
protected:
    // The cache is declared last and so destroyed first, while the decoder and the folder still
    // exist.
    TempFolder folder{"tavro-thumb-cache"};
    std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
    JobThumbCache cache{decoder};

    // This body runs before the members are destroyed, so a decode still held when a test ends
    // early gets a permit instead of blocking for good.
    ~JobThumbCacheTest() override { decoder->gate.release(1'000); }

    // The content need not be an image, since ScriptedDecoder never opens the path; the file
    // exists to have a state on disk that can change.
    QString file(const std::string& name) {
        const auto path = folder / name;
        testkit::writeBytes(path, "image bytes");
        return qpath(path);
    }
    // Runs every started decode to its answer on the GUI thread.
    void settle() {
        // The wait blocks the GUI thread, so a held decoder needs its permits first. The answers
        // then still need the event loop, which qWaitFor runs for up to ten seconds.
        cache.waitForDecodes();
        EXPECT_TRUE(QTest::qWaitFor([this] { return cache.decodesInFlight() == 0; }, 10'000));
    }
    // One request, settled; what it answered.
    std::optional<QImage> fetch(const QString& path, int size = ThumbnailCacheLimits::kRowPixelSize) {
        // The outer optional tells whether the callback ran, the inner one whether it brought an
        // image, so a missing answer is not mistaken for a failed decode.
        std::optional<std::optional<QImage>> answer;
        cache.image(path, size, nullptr, [&](const std::optional<QImage>& image) { answer = image; });
        settle();
        EXPECT_TRUE(answer.has_value()) << "no answer for " << path.toStdString();
        return answer.value_or(std::nullopt);
    }
};

TEST_F(JobThumbCacheTest, TenRowsShowingOneFileShareOneDecode) {
    const QString path = file("a.jpg");
    decoder->held = true;
    std::vector<std::unique_ptr<QObject>> rows;
    int answered = 0;
    QThread* answerThread = nullptr;
    for (int i = 0; i < 10; ++i) {
        rows.push_back(std::make_unique<QObject>());
        cache.image(path, 96, rows.back().get(), [&](const std::optional<QImage>& image) {
            EXPECT_TRUE(image);
            answerThread = QThread::currentThread();
            ++answered;
        });
    }
    // No events have been processed since the requests, and the one decode is still held.
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(cache.decodesInFlight(), 1);
    // A single permit is enough only because the ten requests share one decode; a second one would
    // stay blocked.
    decoder->gate.release();
    settle();
    EXPECT_EQ(answered, 10);
    EXPECT_EQ(decoder->calls().size(), 1u);
    EXPECT_EQ(answerThread, QThread::currentThread());
    EXPECT_NE(decoder->decodeThread(), QThread::currentThread());

    // Cached now: the next request is answered before it returns.
    bool immediate = false;
    cache.image(path, 96, nullptr, [&](const std::optional<QImage>& image) { immediate = image.has_value(); });
    EXPECT_TRUE(immediate);
    EXPECT_EQ(decoder->calls().size(), 1u);
}

TEST_F(JobThumbCacheTest, ARowAndACardOfOneFileAreTwoKeys) {
    const QString path = file("b.jpg");
    fetch(path, ThumbnailCacheLimits::kRowPixelSize);
    fetch(path, ThumbnailCacheLimits::kCardPixelSize);
    // A key is the size, a colon and the path. The order is certain because each fetch settles
    // before the next starts.
    EXPECT_EQ(decoder->calls(), (std::vector<QString>{QStringLiteral("96:") + path, QStringLiteral("448:") + path}));
    EXPECT_EQ(cache.count(), 2);
}

TEST_F(JobThumbCacheTest, NoPathAnswersNoneAtOnceAndDecodesNothing) {
    bool answered = false;
    cache.image(QString(), 96, nullptr, [&](const std::optional<QImage>& image) {
        EXPECT_FALSE(image);
        answered = true;
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(cache.decodesInFlight(), 0);
    EXPECT_TRUE(decoder->calls().empty());
}

TEST_F(JobThumbCacheTest, AFailedDecodeIsTriedAgainOnEveryRequest) {
    const QString path = file("broken.jpg");
    decoder->fails = true;
    EXPECT_FALSE(fetch(path));
    EXPECT_FALSE(fetch(path));
    EXPECT_EQ(decoder->calls().size(), 2u);
    EXPECT_EQ(cache.count(), 0);
    decoder->fails = false;
    EXPECT_TRUE(fetch(path));
}

TEST_F(JobThumbCacheTest, ARemovedFileKeepsItsThumbnailAndAChangedOneIsDecodedAgain) {
    const QString kept = file("kept.jpg");
    ASSERT_TRUE(fetch(kept));
    std::filesystem::remove(folder / "kept.jpg");
    EXPECT_TRUE(fetch(kept));
    EXPECT_EQ(decoder->calls().size(), 1u);

    const QString changed = file("changed.jpg");
    ASSERT_TRUE(fetch(changed));
    EXPECT_TRUE(fetch(changed));
    EXPECT_EQ(decoder->calls().size(), 2u) << "unchanged: from the cache";
    // Rewritten with another modification time.
    testkit::writeBytes(folder / "changed.jpg", "other bytes");
    // Both contents are 11 bytes long, so the size does not give the change away. The access time
    // is left alone and the modification time set to a fixed value, rather than relying on two
    // quick writes getting different stamps.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "changed.jpg").c_str(), times, 0), 0);
    EXPECT_TRUE(fetch(changed));
    EXPECT_EQ(decoder->calls().size(), 3u);
    // The new decode of the changed file replaced its old entry: one image for each of the two
    // paths.
    EXPECT_EQ(cache.count(), 2);
}

TEST_F(JobThumbCacheTest, ARowThatGoesAwayDoesNotStopTheDecode) {
    const QString path = file("scrolled.jpg");
    decoder->held = true;
    auto row = std::make_unique<QObject>();
    bool answered = false;
    cache.image(path, 96, row.get(), [&](const std::optional<QImage>&) { answered = true; });
    // The receiver is gone before the decode may finish, so its callback is dropped, yet the image
    // is still cached.
    row.reset();
    decoder->gate.release();
    settle();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(cache.contains(path, 96));
}

TEST_F(JobThumbCacheTest, FiveHundredTwelveRowsStayWithinTheCountLimit) {
    // Row thumbnails are small: the count limit is the one reached.
    for (int i = 0; i < 512; ++i) cache.image(qpath(folder / std::to_string(i)), 96, nullptr, [](const auto&) {});
    settle();
    EXPECT_EQ(cache.count(), ThumbnailCacheLimits::kMaxImages);
    // At four bytes a pixel a row image takes 96 x 54 x 4 = 20,736 bytes, so 256 of them come to
    // about 5 MiB, far below the byte limit.
    EXPECT_EQ(cache.totalCost(), 256 * JobThumbCache::costOf(QImage(96, 54, QImage::Format_ARGB32_Premultiplied)));
    EXPECT_LE(cache.totalCost(), ThumbnailCacheLimits::kMaxCostBytes);
}

TEST_F(JobThumbCacheTest, FiveHundredTwelveCardsStayWithinTheByteLimitAndKeepTheRecentOnes) {
    decoder->size = QSize(448, 252);
    const std::int64_t cost = JobThumbCache::costOf(QImage(448, 252, QImage::Format_ARGB32_Premultiplied));
    const QString first = qpath(folder / "first");
    fetch(first, 448);
    for (int i = 0; i < 512; ++i) {
        cache.image(qpath(folder / std::to_string(i)), 448, nullptr, [](const auto&) {});
        // Each fetch also settles the pending requests, so at most 16 new images arrive between
        // two uses of the first one, too few to push it out.
        if (i % 16 == 0) fetch(first, 448);  // shown again now and then: stays
    }
    settle();
    // A card takes 448 x 252 x 4 = 451,584 bytes, so 32 MiB holds 74 of them, well short of the
    // count limit. The division drops the remainder.
    EXPECT_EQ(cache.count(), ThumbnailCacheLimits::kMaxCostBytes / cost);
    EXPECT_LE(cache.totalCost(), ThumbnailCacheLimits::kMaxCostBytes);
    EXPECT_TRUE(cache.contains(first, 448));
    EXPECT_TRUE(cache.contains(qpath(folder / "511"), 448));
    EXPECT_FALSE(cache.contains(qpath(folder / "0"), 448));
}

TEST_F(JobThumbCacheTest, AnImageLargerThanTheWholeBudgetIsAnsweredButNotKept) {
    fetch(file("small.jpg"));
    // That is more than 32 MiB (33,554,432 bytes), so it would not fit even in an empty cache.
    decoder->size = QSize(3'000, 3'000);  // 36 MB of pixels
    EXPECT_TRUE(fetch(file("huge.jpg")));
    EXPECT_EQ(cache.count(), 1) << "the small one was not evicted for it";
    EXPECT_FALSE(cache.contains(qpath(folder / "huge.jpg"), 96));
}

}  // namespace
}  // namespace tavro
