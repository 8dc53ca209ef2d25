#pragma once
// The in-memory cache of job thumbnails that the transfer rows, the library
// rows and cards and the job properties sheet share. Each file is decoded
// once per pixel size, off the GUI thread, and every request for the same
// key while that decode runs shares it. The cache is bounded by the number
// of images and by their bitmap bytes and evicts the least recently used.
//
// An entry remembers the file's modification time and size as they were
// when it was decoded; a file changed on disk under the same path is
// decoded again on its next request. A file removed after its decode keeps
// its thumbnail for the run. A failed decode is not remembered: the next
// request tries again.
//
// The cache lives on the GUI thread: every public call is made there, and
// every answer is given there.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "app/window/job_thumb_decoder.h"

namespace tavro {

namespace ThumbnailCacheLimits {
inline constexpr int kMaxImages = 256;
inline constexpr std::int64_t kMaxCostBytes = 33'554'432;  // 32 MiB of bitmap bytes
// Decodes that run at once; the rest wait their turn.
inline constexpr int kDecodeThreads = 2;
// The pixel sizes the views ask for: list rows and cards.
inline constexpr int kRowPixelSize = 96;
inline constexpr int kCardPixelSize = 448;
}  // namespace ThumbnailCacheLimits

// What a file was when it was decoded.
struct FileStamp {
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStampOf(const QString& path);

class JobThumbCache final : public QObject {
public:
    using Delivery = std::function<void(const std::optional<QImage>&)>;

    explicit JobThumbCache(std::shared_ptr<const ThumbnailDecoder> decoder, QObject* parent = nullptr);
    // Waits for the decodes still running; their answers are dropped.
    ~JobThumbCache() override;

    // The thumbnail of `path` at `maxPixelSize`. Answers before returning
    // when it already knows (an empty path: none; a cached image of an
    // unchanged or removed file: the image); otherwise once the shared
    // decode ends, unless `receiver` (when given) was deleted meanwhile. A
    // receiver that goes does not stop the decode: its result still fills
    // the cache.
    void image(const QString& path, int maxPixelSize, QObject* receiver, Delivery deliver);

    // "<maxPixelSize>:<path>".
    static QString key(const QString& path, int maxPixelSize);

    int count() const { return static_cast<int>(entries_.size()); }
    std::int64_t totalCost() const { return totalCost_; }
    int decodesInFlight() const { return static_cast<int>(inflight_.size()); }
    bool contains(const QString& path, int maxPixelSize) const { return entries_.contains(key(path, maxPixelSize)); }
    // Blocks until every decode started so far has finished on its worker;
    // their answers arrive with the next processed events. For tests and
    // benchmarks.
    void waitForDecodes() { pool_.waitForDone(); }

    // What an image costs: bytes per line times height.
    static std::int64_t costOf(const QImage& image);

private:
    struct Entry {
        QImage image;
        std::optional<FileStamp> stamp;
        std::int64_t cost = 0;
        std::list<QString>::iterator recency;
    };
    struct Waiter {
        bool hasReceiver = false;
        QPointer<QObject> receiver;
        Delivery deliver;
    };

    void finish(const QString& key, const std::optional<FileStamp>& stamp, const std::optional<QImage>& image);
    void store(const QString& key, const QImage& image, const std::optional<FileStamp>& stamp);
    void erase(QHash<QString, Entry>::iterator it);

    std::shared_ptr<const ThumbnailDecoder> decoder_;
    QHash<QString, Entry> entries_;
    std::list<QString> recency_;  // most recently used first
    std::int64_t totalCost_ = 0;
    QHash<QString, std::vector<Waiter>> inflight_;
    QThreadPool pool_;
};

}  // namespace tavro
