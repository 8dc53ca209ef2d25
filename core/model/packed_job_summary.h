#pragma once
// A job row packed into one block of bytes: the form in which the job queue
// keeps its rows. An unpacked JobSummary is about 1.5 KB before any of its
// text, whatever it holds; packed, a row costs its text and a small head of
// the numbers it has, so a library of tens of thousands of rows stays
// small. Reads of the few fields that scans and lists look at (the id, the
// state, the title, the path, the queue and category) need no unpacking;
// everything else unpacks the whole row, which costs about what copying a
// JobSummary does.
//
// The bytes are an in-memory form only: they are never written to a file
// or sent anywhere, so their layout may change with any build.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/job_summary.h"

namespace tavro {

class PackedJobSummary {
public:
    // An empty row (no id, queued).
    PackedJobSummary();
    explicit PackedJobSummary(const JobSummary& row);
    // Rows packed into one block that they share, side by side: a restored
    // library's rows cost one allocation a batch instead of one a row, and
    // leave no gaps between them when what they were decoded from goes. A
    // capture's browser texts (user agent, cookie, extra headers) that an
    // earlier row of the block holds are kept once. The block goes with the
    // last row that holds it.
    static std::vector<PackedJobSummary> packTogether(const std::vector<JobSummary>& rows);

    // Copies share the bytes, which never change once packed: a row given a
    // new revision or a second owner costs no second block, and the block
    // stays where the row was first made.
    PackedJobSummary(const PackedJobSummary& other) = default;
    PackedJobSummary& operator=(const PackedJobSummary& other) = default;
    PackedJobSummary(PackedJobSummary&&) noexcept = default;
    PackedJobSummary& operator=(PackedJobSummary&&) noexcept = default;

    // The row as it was packed, field for field.
    JobSummary unpack() const;

    std::string_view jobId() const;
    std::string_view title() const;
    JobSummary::State state() const;
    JobCategory category() const;
    std::optional<std::string_view> path() const;
    std::optional<std::string_view> message() const;
    std::optional<std::string_view> queueId() const;
    std::optional<std::string_view> categoryId() const;
    std::optional<std::string_view> scheduleId() const;
    std::optional<bool> verified() const;
    std::optional<std::int64_t> scheduledStartAt() const;
    bool hasCapture() const;
    bool hasFailedOutputs() const;
    bool hasWaitingNeedsSourceRefresh() const;

    // The bytes this row holds on the heap.
    std::size_t byteCount() const { return size_; }

    // The counters a running download's progress changes, every one of
    // them kept in the head.
    struct Progress {
        std::optional<std::int64_t> bytes;
        std::optional<std::int64_t> totalBytes;
        std::optional<std::int64_t> segmentsDone;
        std::optional<std::int64_t> segmentsTotal;
        std::optional<std::int64_t> bytesPerSecond;
        std::optional<JobSummary::RetryAttempt> retrying;

        bool operator==(const Progress&) const = default;
    };
    Progress progress() const;
    // The same row with other progress counters: a copy of the bytes with
    // its head changed, equal to packing the unpacked row with those
    // counters but without unpacking its text. Progress arrives several
    // times a second for every running download, under the queue's lock.
    PackedJobSummary withProgress(const Progress& progress) const;

    // Equal bytes: rows packed from equal JobSummary values compare equal
    // (a duration that is not a number included).
    friend bool operator==(const PackedJobSummary& a, const PackedJobSummary& b);

private:
    PackedJobSummary(std::shared_ptr<const char[]> bytes, std::uint32_t size, std::uint32_t before = 0)
        : bytes_(std::move(bytes)), size_(size), before_(before) {}

    std::optional<std::string_view> text(std::size_t index) const;

    std::shared_ptr<const char[]> bytes_;
    std::uint32_t size_ = 0;
    // How many bytes of a shared block lie before this row's: texts of the
    // rows packed before it that it refers to instead of holding them.
    std::uint32_t before_ = 0;
};

}  // namespace tavro
