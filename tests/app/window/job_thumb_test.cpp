// The thumbnail view and the library's icon button: ten rows of one file
// share one decode and all show it, a row and a card ask for their own
// sizes, no path means the placeholder and no file access, and a row whose
// job changes path never shows the earlier picture.

#include "app/window/job_thumb.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/window/job_thumb_cache.h"
#include "app/window/job_tool_button.h"
#include "tests/app/window/thumbnail_fixtures.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::qpath;

// The production decoder, counted, and held at the start of each decode
// while `held` is set.
class CountingDecoder final : public ThumbnailDecoder {
public:
    std::optional<QImage> decode(const QString& path, int maxPixelSize) const override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(JobThumbCache::key(path, maxPixelSize));
        }
        if (held) gate.acquire();
        return real_.decode(path, maxPixelSize);
    }
    std::vector<QString> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::atomic<bool> held = false;
    mutable QSemaphore gate;

private:
    JobThumbDecoder real_;
    mutable std::mutex mutex_;
    mutable std::vector<QString> calls_;
};

class JobThumbTest : public ::testing::Test {
protected:
    ~JobThumbTest() override { decoder->gate.release(1'000); }

    QString picture(const std::string& name, QColor colour) {
        QImage image(640, 360, QImage::Format_RGB32);
        image.fill(colour);
        return qpath(testkit::writeImage(folder / name, image, "png"));
    }

    testkit::TempFolder folder{"tavro-job-thumb"};
    std::shared_ptr<CountingDecoder> decoder = std::make_shared<CountingDecoder>();
    JobThumbCache cache{decoder};
};

TEST_F(JobThumbTest, TenRowsOfOneFileShareOneDecodeAndAllShowThePicture) {
    const QString path = picture("talk.png", Qt::darkGreen);
    decoder->held = true;
    std::vector<std::unique_ptr<JobThumb>> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(std::make_unique<JobThumb>(cache, path, 44, QStringLiteral("film")));
    for (const auto& row : rows) EXPECT_FALSE(row->hasImage());
    decoder->gate.release(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(rows.begin(), rows.end(), [](auto& r) { return r->hasImage(); }); }, 30'000));
    EXPECT_EQ(decoder->calls(), std::vector<QString>{JobThumbCache::key(path, 96)});
    // Within the row size, the aspect kept.
    EXPECT_EQ(rows[0]->image()->size(), QSize(96, 54));
    EXPECT_EQ(rows[0]->size(), QSize(44, 44));

    // A card of the same file is its own decode, at the card size.
    JobThumb card(cache, path, 120, QStringLiteral("film"), 200);
    EXPECT_EQ(card.size(), QSize(200, 120));
    EXPECT_EQ(card.maxPixelSize(), 448);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.hasImage(); }, 30'000));
    EXPECT_EQ(decoder->calls().size(), 2u);
    EXPECT_EQ(decoder->calls().back(), JobThumbCache::key(path, 448));
    EXPECT_EQ(card.image()->size(), QSize(448, 252));
}

TEST_F(JobThumbTest, NoPathShowsTheSymbolAndTouchesNoFile) {
    for (const std::optional<QString>& path : {std::optional<QString>{}, std::optional<QString>{QString()}}) {
        JobThumb row(cache, path, 44, QStringLiteral("doc"));
        QTest::qWait(20);
        EXPECT_FALSE(row.hasImage());
        // The placeholder is drawn: the surface and the symbol.
        const QImage drawn = row.grab().toImage();
        EXPECT_FALSE(drawn.isNull());
    }
    EXPECT_TRUE(decoder->calls().empty());
    EXPECT_EQ(cache.decodesInFlight(), 0);
}

TEST_F(JobThumbTest, AChangedPathShowsThePlaceholderUntilItsOwnPictureArrives) {
    const QString first = picture("first.png", Qt::red);
    const QString second = picture("second.png", Qt::blue);
    JobThumb row(cache, first, 44, QStringLiteral("film"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.hasImage(); }, 30'000));

    decoder->held = true;
    row.setPath(second);
    EXPECT_FALSE(row.hasImage());
    decoder->gate.release(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.hasImage(); }, 30'000));
    const QColor shown = row.image()->pixelColor(10, 10);
    EXPECT_EQ(shown, QColor(Qt::blue));

    // Back to the first path: cached, shown at once.
    decoder->held = false;
    row.setPath(first);
    EXPECT_TRUE(row.hasImage());
    EXPECT_EQ(row.image()->pixelColor(10, 10), QColor(Qt::red));
    // No path: the placeholder again.
    row.setPath(std::nullopt);
    EXPECT_FALSE(row.hasImage());
}

TEST_F(JobThumbTest, TheToolButtonShowsOnlyItsSymbolWithItsLabelAsHelp) {
    int pressed = 0;
    JobToolButton button(QStringLiteral("folder"), QStringLiteral("Reveal in Files"), [&] { ++pressed; });
    EXPECT_EQ(button.size(), QSize(22, 22));
    EXPECT_EQ(button.toolTip().toStdString(), "Reveal in Files");
    EXPECT_EQ(button.accessibleName().toStdString(), "Reveal in Files");
    EXPECT_TRUE(button.text().isEmpty() || button.toolButtonStyle() == Qt::ToolButtonIconOnly);
    EXPECT_FALSE(button.icon().isNull());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace tavro
