// What filling the thumbnail cache costs with 512 library rows, and that it
// stays within its limits (256 images, 32 MiB of bitmaps) while doing it.
//
// 512 distinct 1280x720 JPEG thumbnails (the size video sites serve) are
// written to a temporary folder once. Each iteration builds a fresh cache
// with the production decoder and asks for all 512 at once, as a library
// list that shows them does, then runs the GUI thread's event loop until
// every answer has arrived:
// - FillRows: at the row size (96 pixels): the count limit is the one reached.
// - FillCards: at the card size (448 pixels): the byte limit is the one reached.
// Printed per run: the time to fill, the images and bitmap bytes the cache
// holds afterwards next to its limits, and the process's resident memory in
// MiB: before the fill, with the cache filled, and at its peak.
//
// Not a race: no other program fills this cache.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/window/job_thumb_cache.h"
#include "app/window/job_thumb_decoder.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace tavro;

constexpr int kRows = 512;

void writeThumbnails(const testkit::TempFolder& folder) {
    for (int i = 0; i < kRows; ++i) {
        QImage image(1280, 720, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 360 / kRows, 160, 200));
        for (int y = 0; y < 720; y += 40) {
            for (int x = 0; x < 1280; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, i % 256));
        }
        QImageWriter writer(QString::fromStdString((folder / (std::to_string(i) + ".jpg")).string()), "jpeg");
        writer.setQuality(85);
        if (!writer.write(image)) std::abort();
    }
}

const testkit::TempFolder& thumbnails() {
    static const testkit::TempFolder folder("tavro-thumb-bench");
    static const bool written = (writeThumbnails(folder), true);
    (void)written;
    return folder;
}

double statusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;  // kB
    }
    return 0;
}

void fill(benchmark::State& state, int pixelSize) {
    const testkit::TempFolder& folder = thumbnails();
    const auto decoder = std::make_shared<JobThumbDecoder>();
    int count = 0;
    std::int64_t cost = 0;
    double rssBefore = 0;
    double rssFilled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rssBefore = statusMiB("VmRSS");
        state.ResumeTiming();
        JobThumbCache cache(decoder);
        QEventLoop loop;
        int answered = 0;
        for (int i = 0; i < kRows; ++i) {
            const QString path = QString::fromStdString((folder / (std::to_string(i) + ".jpg")).string());
            cache.image(path, pixelSize, nullptr, [&](const std::optional<QImage>& image) {
                if (!image) std::abort();
                if (++answered == kRows) loop.quit();
            });
        }
        // The GUI thread sleeps in its event loop until the last answer.
        if (answered < kRows) loop.exec();
        count = cache.count();
        cost = cache.totalCost();
        state.PauseTiming();
        rssFilled = statusMiB("VmRSS");
        state.ResumeTiming();
        if (count > ThumbnailCacheLimits::kMaxImages || cost > ThumbnailCacheLimits::kMaxCostBytes) {
            state.SkipWithError("the cache exceeded its limits");
        }
    }
    state.counters["images"] = count;
    state.counters["image_limit"] = ThumbnailCacheLimits::kMaxImages;
    state.counters["bitmap_MiB"] = static_cast<double>(cost) / (1024.0 * 1024.0);
    state.counters["bitmap_limit_MiB"] = static_cast<double>(ThumbnailCacheLimits::kMaxCostBytes) / (1024.0 * 1024.0);
    state.counters["rss_empty_MiB"] = rssBefore;
    state.counters["rss_filled_MiB"] = rssFilled;
    state.counters["peak_rss_MiB"] = statusMiB("VmHWM");
}

void FillRows(benchmark::State& state) { fill(state, ThumbnailCacheLimits::kRowPixelSize); }
void FillCards(benchmark::State& state) { fill(state, ThumbnailCacheLimits::kCardPixelSize); }

BENCHMARK(FillRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(FillCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    thumbnails();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
