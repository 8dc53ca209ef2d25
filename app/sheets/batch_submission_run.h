#pragma once
// One submission run of a batch sheet: the selected ready rows of its
// preview, one at a time in source order (whatever the list's search, type
// and order), each handed to AppModel::enqueuePastedURL to download now or
// to save for later, with the answer written into the row. The run stops
// before the next link when Stop was pressed, at the first refusal, or when
// the queue holds 32 unfinished jobs; "Continue selected" starts another run
// over the rows still unattempted and selected.
//
// Refusals that leave room to continue return their row to ready and
// selected: the queue's limits (32 unfinished jobs, reported as such, and
// the 512-row library limit, reported with its own sentence) and a model
// that was busy (restoring its library or submitting another link), which
// is reported with the model's own sentence instead of whatever its status
// line held.
//
// The run lives on the GUI thread between the model's answers. An answer
// that arrives after the sheet closed or went is not applied, and the run
// stops there: the link in flight is recorded by the model alone.

#include <QPointer>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

class BatchDownloadSheet;
class JobQueue;

namespace BatchRunMessages {
inline constexpr std::string_view queueFullCode = "queueFull";

inline constexpr std::string_view startNow = "Stop leaves accepted jobs in the queue and stops before the next link.";
inline constexpr std::string_view startLater =
    "Stop leaves saved links waiting for Start and stops before the next link.";
inline constexpr std::string_view finishedNow =
    "Submission finished. Accepted jobs remain in the queue. Attempted links cannot be submitted again from this "
    "preview.";
inline constexpr std::string_view finishedLater =
    "Saving finished. Saved links wait for Start in Saved. Attempted links cannot be saved again from this preview.";
inline constexpr std::string_view stoppedNow =
    "Stopped. Accepted jobs remain in the queue. Continue submits only unattempted selected links.";
inline constexpr std::string_view stoppedLater =
    "Stopped. Saved links remain waiting for Start. Continue saves only unattempted selected links.";
inline constexpr std::string_view rejectedNow =
    "Stopped after a rejection. Accepted jobs remain; rejected jobs may appear in Library. Check Downloads and "
    "Library before trying a copied link again. Continue submits only unattempted selected links.";
inline constexpr std::string_view rejectedLater =
    "Stopped after a rejection. Saved links remain waiting for Start. Check Saved and Library before trying a "
    "copied link again. Continue saves only unattempted selected links.";
inline constexpr std::string_view capacity =
    "Queue has 32 unfinished items. Remaining selections are preserved; choose Continue after capacity is "
    "available.";
inline constexpr std::string_view libraryLimit =
    "The download library reached its safety limit of 512 jobs. Remaining selections are preserved; clear completed "
    "or failed jobs, then choose Continue.";
}  // namespace BatchRunMessages

class BatchSubmissionRun final : public std::enable_shared_from_this<BatchSubmissionRun> {
public:
    // Starts a run on the sheet; does nothing while one runs, while the
    // model submits another link, without a preview or without a selected
    // ready row.
    static void start(BatchDownloadSheet& sheet);

    // Whether a "queueFull" refusal came from the library's row limit rather
    // than from the unfinished jobs: the queue tests the unfinished jobs
    // first, so only a queue under that limit and at the row limit says so.
    static bool libraryLimitReached(const JobQueue& queue);

private:
    BatchSubmissionRun(BatchDownloadSheet& sheet, bool downloadLater);

    // The sheet while it is there and open; null after it closed.
    BatchDownloadSheet* liveSheet() const;
    void next();
    void answered(std::size_t rowId, bool confirmed);
    void finish();
    void end(std::string_view message);

    QPointer<BatchDownloadSheet> sheet_;
    bool downloadLater_;
};

}  // namespace tavro
