#pragma once
// Every job list that leaves the application is cut to fit one reply line:
// what a client must not see is removed, every text is bounded, at most so
// many unfinished and finished rows travel, rows shrink to a minimal form
// and rows are dropped until the encoded reply fits its byte budget.
//
// Rows are sized one by one with the reply's own JSON writer; a reply's
// size is the size of its empty form plus its rows and their separators,
// so a list of hundreds of rows is fitted with one encoding of the empty
// reply, at most three encodings per row and, in the usual case, one
// encoding of the whole reply. When that final measure still finds the
// reply too large, rows are dropped or shrunk by their known sizes until
// the excess is covered, and only then is the reply measured again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/job_summary.h"
#include "core/protocol/outbound_message.h"

namespace tavro {

namespace JobListBounds {
inline constexpr std::size_t jobIdBytes = 64;
inline constexpr std::size_t titleBytes = 4096;
inline constexpr std::size_t pathBytes = 8192;
inline constexpr std::size_t messageBytes = 4096;
inline constexpr std::size_t urlBytes = 8192;  // sourceURL, pageURL, thumbnailPath, capture links
inline constexpr std::size_t formatIdBytes = 256;
// The minimal form's bounds.
inline constexpr std::size_t minimalMessageBytes = 1024;
inline constexpr std::size_t minimalPathBytes = 2048;  // also its links and thumbnail
// What the empty reply counts as when even it cannot be encoded.
inline constexpr std::size_t unmeasuredEmptyReplyBytes = 128;
inline constexpr std::string_view scheduledRowNotice = "A start time is saved. Update Tavro to manage this download.";
}  // namespace JobListBounds

// What one reply's list is fitted to.
struct JobListLimits {
    std::size_t maxUnfinishedRows = 32;
    std::size_t maxFinishedRows = 512;
    std::size_t maxReplyBytes = 983'040;  // the encoded reply without its line end
};

// Whose list it is and how the reply is correlated.
struct JobListReply {
    std::optional<std::string> requestId;
    std::int64_t protocolVersion = 1;
    bool acceptsScheduledRows = false;
    bool acceptsDesktopWorkspace = false;
    // Present for a download result: the receipt travels with the list.
    std::optional<DownloadReceipt> receipt;
};

namespace JobListFitting {

// At most `maxBytes` UTF-8 bytes: the text itself when it fits, else its
// longest run of whole characters (grapheme clusters) from the start.
std::string clipped(std::string_view text, std::size_t maxBytes);

// A row as a client may see it: redacted; without its admitted folder and
// schedule history; without its destination, queue, category and revision
// for a client that does not take the desktop workspace; a scheduled row
// shown as a saved one, with a notice, to a client that does not know
// scheduled rows; texts bounded; and a saved capture without user agent,
// cookie or extra headers.
JobSummary clientSummary(const JobSummary& row, bool acceptsScheduledRows, bool acceptsDesktopWorkspace);

// A client form without its saved capture, with shorter texts.
JobSummary minimalSummary(const JobSummary& client);

// The list to send, in the queue's order: the first unfinished rows and the
// last finished rows within the limits, each in its client form where the
// budget allows and its minimal form otherwise, dropping finished rows
// from the end first when the budget runs short. Never fails.
std::vector<JobSummary> boundedJobs(const std::vector<JobSummary>& rows, const JobListReply& reply,
                                    const JobListLimits& limits);

// The reply that carries `rows`: a download result with the receipt, else
// a job list.
OutboundMessage replyFor(const JobListReply& reply, std::vector<JobSummary> rows);

// Whether the reply's correlated encoding succeeds within `maxBytes`.
bool replyFits(const OutboundMessage& message, const std::optional<std::string>& requestId,
               std::int64_t protocolVersion, std::size_t maxBytes);

}  // namespace JobListFitting

}  // namespace tavro
