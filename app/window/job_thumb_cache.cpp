#include "app/window/job_thumb_cache.h"

#include <sys/stat.h>

#include <QFile>
#include <QMetaObject>
#include <QThread>

namespace tavro {

std::optional<FileStamp> fileStampOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(info.st_size)};
}

JobThumbCache::JobThumbCache(std::shared_ptr<const ThumbnailDecoder> decoder, QObject* parent)
    : QObject(parent), decoder_(std::move(decoder)) {
    pool_.setMaxThreadCount(ThumbnailCacheLimits::kDecodeThreads);
    // Previews are background work; downloads and the GUI come first.
    pool_.setThreadPriority(QThread::LowPriority);
}

JobThumbCache::~JobThumbCache() {
    pool_.clear();
    pool_.waitForDone();
}

QString JobThumbCache::key(const QString& path, int maxPixelSize) {
    return QString::number(maxPixelSize) + QLatin1Char(':') + path;
}

std::int64_t JobThumbCache::costOf(const QImage& image) {
    return static_cast<std::int64_t>(image.bytesPerLine()) * image.height();
}

void JobThumbCache::image(const QString& path, int maxPixelSize, QObject* receiver, Delivery deliver) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (path.isEmpty()) {
        deliver(std::nullopt);
        return;
    }
    const QString k = key(path, maxPixelSize);
    if (auto it = entries_.find(k); it != entries_.end()) {
        const std::optional<FileStamp> now = fileStampOf(path);
        if (!now || now == it->stamp) {
            recency_.splice(recency_.begin(), recency_, it->recency);
            const QImage image = it->image;
            deliver(image);
            return;
        }
        erase(it);  // changed on disk since it was decoded
    }

    auto waiting = inflight_.find(k);
    const bool fresh = waiting == inflight_.end();
    if (fresh) waiting = inflight_.insert(k, {});
    waiting->push_back(Waiter{receiver != nullptr, QPointer<QObject>(receiver), std::move(deliver)});
    if (!fresh) return;  // a decode of this key is already running; it answers everyone

    pool_.start([this, decoder = decoder_, path, maxPixelSize, k] {
        // The stamp is taken before the read, so a change during the decode
        // shows as a change on the next request.
        const std::optional<FileStamp> stamp = fileStampOf(path);
        std::optional<QImage> image = decoder->decode(path, maxPixelSize);
        QMetaObject::invokeMethod(
            this, [this, k, stamp, image = std::move(image)] { finish(k, stamp, image); }, Qt::QueuedConnection);
    });
}

void JobThumbCache::finish(const QString& key, const std::optional<FileStamp>& stamp,
                           const std::optional<QImage>& image) {
    std::vector<Waiter> waiters = inflight_.take(key);
    if (image) store(key, *image, stamp);
    for (Waiter& waiter : waiters) {
        if (waiter.hasReceiver && !waiter.receiver) continue;
        waiter.deliver(image);
    }
}

void JobThumbCache::store(const QString& key, const QImage& image, const std::optional<FileStamp>& stamp) {
    const std::int64_t cost = costOf(image);
    // An image that alone exceeds the budget would empty the cache and still
    // not fit; it is answered but not kept.
    if (cost > ThumbnailCacheLimits::kMaxCostBytes) return;
    if (auto it = entries_.find(key); it != entries_.end()) erase(it);
    recency_.push_front(key);
    entries_.insert(key, Entry{image, stamp, cost, recency_.begin()});
    totalCost_ += cost;
    while (entries_.size() > ThumbnailCacheLimits::kMaxImages || totalCost_ > ThumbnailCacheLimits::kMaxCostBytes) {
        erase(entries_.find(recency_.back()));
    }
}

void JobThumbCache::erase(QHash<QString, Entry>::iterator it) {
    totalCost_ -= it->cost;
    recency_.erase(it->recency);
    entries_.erase(it);
}

}  // namespace tavro
