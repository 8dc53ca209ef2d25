#include "app/model/folder_status_cache.h"

#include <QMetaObject>

#include <mutex>
#include <thread>

namespace tavro {

// What a lookup thread holds of the cache: cut when the cache goes, so an
// answer that arrives later has nowhere to go.
struct FolderStatusCache::Link {
    std::mutex mutex;
    FolderStatusCache* cache = nullptr;

    void post(std::string folder, DestinationPreflightStatus status) {
        std::lock_guard lock(mutex);
        if (cache == nullptr) return;
        FolderStatusCache* target = cache;
        // Queued to the cache's own thread; a cache deleted meanwhile drops
        // the call with its pending events.
        QMetaObject::invokeMethod(
            target,
            [target, folder = std::move(folder), status = std::move(status)]() mutable {
                target->answer(folder, std::move(status));
            },
            Qt::QueuedConnection);
    }
};

FolderStatusCache::FolderStatusCache(DestinationStorageDetector detector, std::shared_ptr<const MonotonicClock> clock,
                                     QObject* parent)
    : QObject(parent),
      detector_(std::move(detector)),
      clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      link_(std::make_shared<Link>()) {
    link_->cache = this;
}

FolderStatusCache::~FolderStatusCache() {
    std::lock_guard lock(link_->mutex);
    link_->cache = nullptr;
}

std::optional<DestinationPreflightStatus> FolderStatusCache::known(const std::string& folder) const {
    const auto found = entries_.find(folder);
    if (found == entries_.end()) return std::nullopt;
    return found->second.status;
}

std::optional<DestinationPreflightStatus> FolderStatusCache::status(const std::string& folder) {
    Entry& entry = entries_[folder];
    const auto now = clock_->now();
    const bool fresh = entry.status && now - entry.answeredAt < FolderStatusLimits::freshFor;
    if (!fresh && !entry.looking && running_ < FolderStatusLimits::maxLookups) {
        entry.looking = true;
        ++running_;
        // A thread of its own, never a pool's: a lookup stuck on a dead
        // mount must not hold up other work, nor the program's end.
        std::thread([link = link_, detector = detector_, folder] {
            auto answer = DestinationPreflight::inspectDestination(folder, std::nullopt, detector);
            link->post(folder, std::move(answer));
        }).detach();
    }
    return entry.status;
}

void FolderStatusCache::answer(const std::string& folder, DestinationPreflightStatus status) {
    Entry& entry = entries_[folder];
    entry.looking = false;
    if (running_ > 0) --running_;
    const bool changed = entry.status != status;
    entry.status = std::move(status);
    entry.answeredAt = clock_->now();
    if (changed) emit statusChanged(QString::fromStdString(folder));
}

}  // namespace tavro
