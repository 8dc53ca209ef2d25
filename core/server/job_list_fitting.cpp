/*
 * Turns the queue's rows into the list one reply can carry. boundedJobs drives the work: it picks
 * rows by count, has clientSummary and then minimalSummary build two forms of each, spends the
 * byte budget on them row by row, and measures the whole reply at the end. The order of the two
 * forms matters, because minimalSummary only shortens and relies on clientSummary having already
 * redacted the row. Nothing is kept between calls; sizes are cached in the candidates of one
 * fitting. A failed measurement becomes an absent size, so a row that cannot be encoded is left
 * out instead of failing the reply.
 */
#include "core/server/job_list_fitting.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/message_codec.h"
#include "core/util/text.h"

namespace tavro {

namespace {

using Json = nlohmann::json;
namespace B = JobListBounds;

// Text within the limit is left as it is, without a copy. A cut text can end below the limit,
// since a character is kept whole or not at all: 4,095 single-byte characters followed by a 4-byte
// one, cut to 4,096, leave 4,095 bytes.
void clip(std::string& text, std::size_t maxBytes) {
    if (text.size() > maxBytes) text = JobListFitting::clipped(text, maxBytes);
}

void clip(std::optional<std::string>& text, std::size_t maxBytes) {
    if (text) clip(*text, maxBytes);
}

// The byte length of a row as the reply writes it (the codec's compact
// writer, invalid UTF-8 replaced); none when the row cannot be written.
std::optional<std::size_t> encodedSize(const JobSummary& row) {
    try {
        return Json(row).dump(-1, ' ', false, Json::error_handler_t::replace).size();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The reply's encoded length, or none when it cannot be encoded at all
// (over 1 MiB included).
std::optional<std::size_t> encodedReplySize(const OutboundMessage& message, const std::optional<std::string>& requestId,
                                            std::int64_t protocolVersion) {
    try {
        return MessageCodec::encodeCorrelatedOutbound(message, requestId, protocolVersion).size();
    } catch (const IPCProtocolError& error) {
        // The codec refuses an oversized reply, but the number in its error is taken as the
        // reply's length, so boundedJobs can still work out how many bytes to save.
        if (error.kind() == IPCProtocolError::Case::messageTooLarge && error.number() > 0)
            return static_cast<std::size_t>(error.number());
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One row on its way into the reply.
struct Candidate {
    std::size_t position = 0;  // in the queue's order
    bool finished = false;
    JobSummary client;
    JobSummary minimal;
    std::optional<std::size_t> clientSize;
    std::optional<std::size_t> minimalSize;
    // Kept apart from the sizes because an absent size is also a result: a row that failed to
    // encode is not encoded again on the next question.
    bool sizedClient = false;
    bool sizedMinimal = false;
    // A row starts in its minimal form and is raised to its client form only once the budget has
    // been charged for it.
    bool useMinimal = true;

    std::optional<std::size_t> clientBytes() {
        if (!sizedClient) clientSize = encodedSize(client), sizedClient = true;
        return clientSize;
    }
    std::optional<std::size_t> minimalBytes() {
        if (!sizedMinimal) minimalSize = encodedSize(minimal), sizedMinimal = true;
        return minimalSize;
    }
    std::optional<std::size_t> currentBytes() { return useMinimal ? minimalBytes() : clientBytes(); }
    const JobSummary& current() const { return useMinimal ? minimal : client; }
};

}  // namespace

std::string JobListFitting::clipped(std::string_view text, std::size_t maxBytes) {
    return text::graphemePrefixWithinBytes(text, maxBytes);
}

JobSummary JobListFitting::clientSummary(const JobSummary& row, bool acceptsScheduledRows,
                                         bool acceptsDesktopWorkspace) {
    JobSummary client = row.redacted();
    client.admittedFolder.reset();
    client.hadScheduledStart.reset();
    if (!acceptsDesktopWorkspace) {
        client.destination.reset();
        client.queueId.reset();
        client.categoryId.reset();
        client.desktopRevision.reset();
        // The saved capture carries its own destination, queue and category, which would still
        // reach the client if only the row's were removed.
        if (client.capture) {
            client.capture->destination.reset();
            client.capture->queueId.reset();
            client.capture->categoryId.reset();
        }
    }
    if (client.state == JobSummary::State::scheduled && !acceptsScheduledRows) {
        client.state = JobSummary::State::waiting;
        client.scheduledStartAt.reset();
        client.scheduleId.reset();
        // The notice goes in front and before the clipping below, so a long message loses its own
        // tail and not the notice. With the 60-byte notice and a space, a plain 4,096-byte message
        // gives up its last 61 bytes.
        std::string notice(B::scheduledRowNotice);
        client.message = client.message ? notice + " " + *client.message : notice;
    }
    clip(client.jobId, B::jobIdBytes);
    clip(client.title, B::titleBytes);
    clip(client.path, B::pathBytes);
    clip(client.message, B::messageBytes);
    clip(client.sourceURL, B::urlBytes);
    clip(client.pageURL, B::urlBytes);
    clip(client.thumbnailPath, B::urlBytes);
    if (client.capture) {
        CaptureJob& capture = *client.capture;
        clip(capture.jobId, B::jobIdBytes);
        clip(capture.pageTitle, B::titleBytes);
        clip(capture.pageUrl, B::urlBytes);
        clip(capture.source.url, B::urlBytes);
        clip(capture.source.referrer, B::urlBytes);
        if (capture.selection) clip(capture.selection->formatId, B::formatIdBytes);
        capture.source.userAgent.clear();
        capture.source.cookie.clear();
        capture.source.extraHeaders.clear();
    }
    return client;
}

JobSummary JobListFitting::minimalSummary(const JobSummary& client) {
    // The job id and title keep their client bounds; only the capture, message, path and links
    // shrink, so a row with short texts and no capture is the same size in both forms.
    JobSummary minimal = client;
    minimal.capture.reset();
    clip(minimal.message, B::minimalMessageBytes);
    clip(minimal.path, B::minimalPathBytes);
    clip(minimal.sourceURL, B::minimalPathBytes);
    clip(minimal.pageURL, B::minimalPathBytes);
    clip(minimal.thumbnailPath, B::minimalPathBytes);
    return minimal;
}

OutboundMessage JobListFitting::replyFor(const JobListReply& reply, std::vector<JobSummary> rows) {
    if (reply.receipt) return OutboundMessage{OutboundMessage::DownloadResult{*reply.receipt, std::move(rows)}};
    return OutboundMessage{OutboundMessage::Jobs{std::move(rows)}};
}

bool JobListFitting::replyFits(const OutboundMessage& message, const std::optional<std::string>& requestId,
                               std::int64_t protocolVersion, std::size_t maxBytes) {
    try {
        // A reply the codec itself refuses as too large throws and so counts as not fitting,
        // whatever maxBytes allows.
        return MessageCodec::encodeCorrelatedOutbound(message, requestId, protocolVersion).size() <= maxBytes;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<JobSummary> JobListFitting::boundedJobs(const std::vector<JobSummary>& rows, const JobListReply& reply,
                                                    const JobListLimits& limits) {
    const std::size_t budget = limits.maxReplyBytes;

    std::vector<Candidate> unfinished;
    std::vector<Candidate> finished;
    {
        std::vector<std::size_t> unfinishedAt;
        std::vector<std::size_t> finishedAt;
        for (std::size_t i = 0; i < rows.size(); ++i)
            (isUnfinished(rows[i].state) ? unfinishedAt : finishedAt).push_back(i);
        if (unfinishedAt.size() > limits.maxUnfinishedRows) unfinishedAt.resize(limits.maxUnfinishedRows);
        // Unfinished rows are kept from the front and finished ones from the back. With finished
        // rows at 1, 4, 6, 8 and 9 and a limit of 2, positions 8 and 9 stay, and the reversal
        // below offers 9 to the budget first.
        if (finishedAt.size() > limits.maxFinishedRows)
            finishedAt.erase(finishedAt.begin(),
                             finishedAt.end() - static_cast<std::ptrdiff_t>(limits.maxFinishedRows));
        std::reverse(finishedAt.begin(), finishedAt.end());
        // Only the rows that may travel are turned into their client forms.
        const auto candidate = [&](std::size_t i, bool isFinished) {
            Candidate c;
            c.position = i;
            c.finished = isFinished;
            c.client = clientSummary(rows[i], reply.acceptsScheduledRows, reply.acceptsDesktopWorkspace);
            c.minimal = minimalSummary(c.client);
            return c;
        };
        for (const std::size_t i : unfinishedAt) unfinished.push_back(candidate(i, false));
        for (const std::size_t i : finishedAt) finished.push_back(candidate(i, true));
    }

    // Measured with the receipt and request id in place, so their bytes are charged before any row
    // is.
    const std::size_t emptyReply = encodedReplySize(replyFor(reply, {}), reply.requestId, reply.protocolVersion)
                                       .value_or(B::unmeasuredEmptyReplyBytes);
    std::size_t total = emptyReply;
    std::vector<Candidate> taken;

    // Every unfinished row that fits travels, at least in its minimal form...
    for (auto& row : unfinished) {
        const auto size = row.minimalBytes();
        // The extra byte is the comma between rows. The first row has none, so the sum runs one
        // byte high: an empty reply of 40 with rows of 100 and 200 counts as 342 but takes 341. A
        // row that does not fit is skipped, and a smaller one after it may still go in.
        if (!size || total + *size + 1 > budget) continue;
        total += *size + 1;
        taken.push_back(std::move(row));
    }
    // ...and in its full form where the budget allows.
    for (auto& row : taken) {
        const auto client = row.clientBytes();
        const auto minimal = row.minimalBytes();
        // The total already contains this row's minimal size, so the subtraction cannot wrap. At a
        // total of 1,000, a row growing from 300 to 500 bytes needs a budget of at least 1,200.
        if (!client || !minimal || total - *minimal + *client > budget) continue;
        total = total - *minimal + *client;
        row.useMinimal = false;
    }
    // Finished rows, the most recent first, in whatever form still fits.
    for (auto& row : finished) {
        if (const auto client = row.clientBytes(); client && total + *client + 1 <= budget) {
            row.useMinimal = false;
            total += *client + 1;
        } else if (const auto minimal = row.minimalBytes(); minimal && total + *minimal + 1 <= budget) {
            total += *minimal + 1;
        } else {
            continue;
        }
        taken.push_back(std::move(row));
    }
    // Finished rows were added newest first and after all unfinished ones; sorting by position
    // restores the queue's order, which the trimming below also depends on when it works from the
    // back.
    std::sort(taken.begin(), taken.end(),
              [](const Candidate& a, const Candidate& b) { return a.position < b.position; });

    const auto result = [&] {
        std::vector<JobSummary> list;
        list.reserve(taken.size());
        for (const auto& row : taken) list.push_back(row.current());
        return list;
    };

    // The estimate adds up rows encoded on their own; the reply itself is
    // measured once. Should it still be over, rows are dropped or shrunk by
    // their known sizes until the excess is covered, then measured again.
    while (!taken.empty()) {
        const auto measured = encodedReplySize(replyFor(reply, result()), reply.requestId, reply.protocolVersion);
        if (measured && *measured <= budget) break;
        // Without a measurement the excess is unknown, so a single row is dropped or shrunk before
        // measuring again. With one, 1,300 bytes against a budget of 1,000 means 300 to cover, and
        // dropping a 180-byte row covers 181, so the inner loop goes on.
        std::size_t excess = measured ? *measured - budget : 1;
        std::size_t covered = 0;
        do {
            std::size_t saved = 0;
            const auto lastFinished = std::find_if(taken.rbegin(), taken.rend(), [](const Candidate& c) { return c.finished; });
            if (lastFinished != taken.rend()) {
                saved = lastFinished->currentBytes().value_or(0) + 1;
                // The base of a reverse iterator points one past its element, so it is advanced
                // once to make erase hit the row that was found.
                taken.erase(std::next(lastFinished).base());
            } else {
                bool shrunk = false;
                for (auto row = taken.rbegin(); row != taken.rend(); ++row) {
                    if (row->useMinimal) continue;
                    const auto current = row->clientBytes();
                    const auto minimal = row->minimalBytes();
                    // Shrinking a row that gets no smaller would save nothing, so such rows are
                    // passed over.
                    if (!current || !minimal || *minimal >= *current) continue;
                    row->useMinimal = true;
                    saved = *current - *minimal;
                    shrunk = true;
                    break;
                }
                if (!shrunk) {
                    // Reached only when no finished row is left and no unfinished one can shrink;
                    // the last unfinished row then goes.
                    saved = taken.back().currentBytes().value_or(0) + 1;
                    taken.pop_back();
                }
            }
            // Counting at least one byte a step lets the loop advance even when a size is unknown.
            // If every row goes, the result is an empty list, whose reply is not checked against
            // the budget.
            covered += std::max<std::size_t>(saved, 1);
        } while (covered < excess && !taken.empty() && measured);
    }
    return result();
}

}  // namespace tavro
