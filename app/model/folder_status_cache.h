#pragma once
// Whether a folder shown in a view can take a download now (the storage
// badge and the message under a folder path), asked without ever holding up
// the GUI thread. The destination preflight calls statfs and walks the
// folder's ancestors; on a network share whose server went away those calls
// can block for minutes, so every lookup runs on a thread of its own and its
// answer comes back to the GUI thread as statusChanged(). Answers are kept
// for a short time, so the views that show one folder (the fields and the
// badge beside them, evaluated again on every change of the model) share
// one lookup instead of repeating it.
//
// A lookup still running for a folder is not started twice, and at most
// maxLookups run at once: a dead mount holds its threads, never the window.
// A lookup that ends after the cache is gone is dropped.

#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/model/destination_preflight.h"
#include "core/util/clock.h"

namespace tavro {

namespace FolderStatusLimits {
// How long an answer is shown without looking again.
inline constexpr std::chrono::milliseconds freshFor{2000};
// Lookups running at once; further requests wait for the next evaluation.
inline constexpr std::size_t maxLookups = 8;
}  // namespace FolderStatusLimits

class FolderStatusCache final : public QObject {
    Q_OBJECT

public:
    // `clock` null: the steady clock.
    explicit FolderStatusCache(DestinationStorageDetector detector, std::shared_ptr<const MonotonicClock> clock = {},
                               QObject* parent = nullptr);
    ~FolderStatusCache() override;

    // GUI thread. The last answer for the folder (possibly stale), absent
    // before the first one; starts a lookup when the answer is missing or
    // older than freshFor and none runs for the folder.
    std::optional<DestinationPreflightStatus> status(const std::string& folder);
    // The answer without starting anything.
    std::optional<DestinationPreflightStatus> known(const std::string& folder) const;
    // Lookups running now.
    std::size_t runningLookups() const { return running_; }

signals:
    // A lookup for the folder (as passed to status()) ended with another
    // answer than the one known before (the first answer included).
    void statusChanged(const QString& folder);

private:
    struct Entry {
        std::optional<DestinationPreflightStatus> status;
        std::chrono::nanoseconds answeredAt{0};
        bool looking = false;
    };
    struct Link;

    void answer(const std::string& folder, DestinationPreflightStatus status);

    DestinationStorageDetector detector_;
    std::shared_ptr<const MonotonicClock> clock_;
    std::map<std::string, Entry> entries_;
    std::size_t running_ = 0;
    std::shared_ptr<Link> link_;
};

}  // namespace tavro
