#pragma once
// Records of finished downloads in the archive of earlier downloads
// ("jobs.archive.json"), written together. The archive is one file
// rewritten whole and synchronised for every change, under the queue's turn
// at the file (the gate), which admissions take to read it: a burst of
// finished downloads that each wrote it in turn would keep the disk and the
// turn busy, and the admissions behind them waiting. Here a record waits a
// moment (its gathering time) for others, and one write carries every
// record that waits by then: one rewrite for the whole burst.
//
// The writes are made by the batch's own thread. A caller of record()
// returns only once its own record is on storage, or throws the error of
// the write that carried it (then none of that write's records were
// written); a caller of recordLater() goes on at once and learns the
// outcome through its callback. A record that may not wait (its row waits
// for it) gathers for no time and takes the others with it; hurry() ends
// every gathering at once, for a queue that is closing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include "core/model/capture_job.h"
#include "core/model/media_archive.h"

namespace tavro {

namespace ArchiveRecordLimits {
// How long the record of a finished file waits for others before it is
// written; nobody waits for it but the attempt's own thread.
inline constexpr std::chrono::milliseconds finishedFileGathering{100};
}  // namespace ArchiveRecordLimits

class ArchiveRecordBatch {
public:
    // Called on the batch's thread once the write that carried the record
    // has ended: with null when it was written, else with what the write
    // threw.
    using Written = std::function<void(std::exception_ptr failure)>;

    explicit ArchiveRecordBatch(std::binary_semaphore& gate) : gate_(gate) {}
    // Writes what still waits, at once, and stops the batch's thread.
    ~ArchiveRecordBatch();

    ArchiveRecordBatch(const ArchiveRecordBatch&) = delete;
    ArchiveRecordBatch& operator=(const ArchiveRecordBatch&) = delete;

    // Records the measured files of `job` in `archive` (MediaArchive::record)
    // with whatever other records wait for the same file once `gathering`
    // has passed; blocks until they are written. Throws what the write threw.
    void record(const MediaArchive& archive, const CaptureJob& job, std::vector<MediaArchive::Artifact> artifacts,
                std::chrono::milliseconds gathering = std::chrono::milliseconds{0});
    // The same without waiting: `written` tells the outcome. The finished
    // downloads of a busy queue thus keep no thread each for the gathering.
    void recordLater(const MediaArchive& archive, const CaptureJob& job, std::vector<MediaArchive::Artifact> artifacts,
                     std::chrono::milliseconds gathering, Written written);
    // Ends every gathering now, and those of records still to come.
    void hurry();
    // Ends the gathering of the records waiting now, for a queue with
    // nothing left running: no other record would come to share their
    // write. Records given later gather again.
    void writeWaitingNow();
    // Hurries, and waits until every record given so far is written and
    // its outcome told: for a queue that is closing, before its files may
    // go to another, and before what the callbacks use goes. Later
    // recordLater() calls wait and call back on their own thread. Not from
    // a `written` callback.
    void finish();

    // For tests and benchmarks: the records whose write has not ended, and
    // how many writes were made.
    std::size_t waiting() const;
    std::uint64_t writes() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        MediaArchive archive;
        std::pair<CaptureJob, std::vector<MediaArchive::Artifact>> entry;
        Clock::time_point due;
        Written done;
        bool written = false;
        std::exception_ptr failure;
    };

    void add(std::unique_lock<std::mutex>& lock, std::shared_ptr<Waiting> record);
    void writeLoop();

    std::binary_semaphore& gate_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Records not yet taken by a write, in arrival order.
    std::vector<std::shared_ptr<Waiting>> waiting_;
    std::size_t unwritten_ = 0;
    bool hurried_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    std::uint64_t writes_ = 0;
    // Started with the first record.
    std::thread writer_;
};

}  // namespace tavro
