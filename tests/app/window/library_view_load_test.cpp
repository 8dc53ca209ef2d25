// What opening a large library costs: 512 finished entries, each with its
// own thumbnail picture, restored by the queue and shown in the grid and in
// the list. Prints the time to the first paint of the tab, the time until
// every visible picture is shown, how many rows and cards were built, and
// the process's resident memory before and after (this build runs under
// AddressSanitizer, which inflates both). Nothing here asserts a time; the
// assertions are about the work done: only what can be seen is built.

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "app/window/job_thumb.h"
#include "app/window/lazy_item_area.h"
#include "app/window/library_card.h"
#include "app/window/library_view.h"
#include "tests/app/window/library_view_support.h"
#include "tests/app/window/thumbnail_fixtures.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::waitUntil;

constexpr int kEntries = 512;

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Notes the first paint of anything inside `root` (installed on the
// application, so it sees the rows' and cards' own paints).
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget* root) : root_(root) {}
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == root_ || root_->isAncestorOf(widget))) painted = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* root_;
};

TEST(LibraryViewLoadTest, OpeningFiveHundredTwelveEntriesWithThumbnailsBuildsOnlyWhatIsVisible) {
    testkit::LibraryViewHarness harness("tavro-library-load");
    fs::create_directories(harness.media());
    std::vector<JobSummary> rows;
    QImage picture(640, 360, QImage::Format_RGB32);
    for (int i = 0; i < kEntries; ++i) {
        picture.fill(QColor::fromHsv((i * 7) % 360, 160, 200));
        const std::string id = "entry" + std::to_string(i);
        JobSummary job = JobSummary::make(id, "Recording " + std::to_string(i), JobSummary::State::done);
        job.pageURL = "https://site" + std::to_string(i % 8) + ".example/watch/" + std::to_string(i);
        job.path = (harness.media() / (id + ".mp4")).string();
        job.thumbnailPath = testkit::writeImage(harness.media() / (id + ".jpg"), picture, "jpeg").string();
        job.verified = true;
        job.fileBytes = 1'000'000 + i;
        rows.push_back(std::move(job));
    }
    harness.writeLibrary(rows);
    const long before = residentKiB();
    harness.start({1200, 800});
    ASSERT_TRUE(waitUntil([&] { return harness.model().state().libraryJobs.size() == kEntries; }));
    LibraryView& view = *harness.view;

    for (const LibraryLayout layout : {LibraryLayout::grid, LibraryLayout::list}) {
        harness.window->hide();
        harness.window->setLibraryLayout(layout);
        if (layout == LibraryLayout::list) {
            harness.window->updateViewState([&](MainWindowState& s) {
                for (const auto& group : Completeness::groupedLibrary(view.shownJobs()))
                    s.expandedLibraryGroups.insert(group.id);
            });
        }
        LazyItemArea* area = layout == LibraryLayout::grid ? view.gridArea() : view.listArea();
        PaintWatch watch(area->widget());
        qApp->installEventFilter(&watch);
        QElapsedTimer clock;
        clock.start();
        harness.window->show();
        ASSERT_TRUE(waitUntil([&] { return watch.painted; }, std::chrono::seconds(20)))
            << view.content()->currentWidget()->objectName().toStdString() << " visible=" << area->isVisible()
            << " viewport=" << area->viewport()->width() << "x" << area->viewport()->height()
            << " tab=" << rawValue(harness.model().state().mainTab) << " window=" << harness.window->isVisible();
        const qint64 firstPaint = clock.elapsed();
        // Every visible thumbnail shown.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* child : area->widget()->findChildren<QWidget*>()) {
                auto* thumb = dynamic_cast<JobThumb*>(child);
                if (!thumb || !thumb->isVisible()) continue;
                if (!thumb->visibleRegion().isEmpty() && !thumb->hasImage()) return false;
            }
            return true;
        }));
        const qint64 picturesShown = clock.elapsed();
        const int built = area->madeCount();
        std::cout << "[library load] layout=" << rawValue(layout) << " entries=" << kEntries
                  << " items=" << area->itemCount() << " built=" << built << " first_paint_ms=" << firstPaint
                  << " visible_pictures_ms=" << picturesShown << " cached_pictures=" << harness.window->thumbnails().count()
                  << " cache_bytes=" << harness.window->thumbnails().totalCost() << std::endl;
        qApp->removeEventFilter(&watch);
        EXPECT_EQ(view.shownJobs().size(), static_cast<std::size_t>(kEntries));
        // A screenful (and one above and below), not the whole library.
        EXPECT_LT(built, static_cast<int>(area->itemCount()) / 2);
        EXPECT_GT(built, 0);
    }
    const long after = residentKiB();
    std::cout << "[library load] rss_before_kib=" << before << " rss_after_kib=" << after
              << " rss_growth_kib=" << (after - before) << std::endl;
    EXPECT_LE(harness.window->thumbnails().totalCost(), ThumbnailCacheLimits::kMaxCostBytes);
}

}  // namespace
}  // namespace tavro
