// Reordering the queue: the start order of the queued rows and the list
// order of the saved rows. Every move names the order its client last saw,
// so a move made against a list that changed meanwhile is refused rather
// than applied to rows the user never saw in that order.

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/protocol/ipc_inbound_schema.h"
#include "core/protocol/ipc_protocol.h"
#include "core/queue/control_messages.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_row_helpers.h"

namespace tavro {
namespace {

using State = JobSummary::State;
using Order = std::vector<std::string>;

// Turns the exception of the protocol's own move check into false, so each caller can answer with
// its own message. It reads no queue state, so the moves run it before they take the lock.
bool wellFormedMove(const std::string& jobId, const std::optional<std::string>& beforeJobId, const Order& expected) {
    try {
        IPCInboundSchema::queuedMove(jobId, beforeJobId, expected);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The expected order with `jobId` taken out and put back before
// `beforeJobId`, or at the end.
Order movedOrder(const Order& expected, const std::string& jobId, const std::optional<std::string>& beforeJobId) {
    Order result;
    result.reserve(expected.size());
    for (const auto& id : expected) {
        if (id == jobId) continue;
        // With a, b, c, d expected and d moved before b, the result is a, d, b, c. Without
        // `beforeJobId` nothing is put in here and the id goes on at the end, so moving b gives a,
        // c, d, b.
        if (beforeJobId && id == *beforeJobId) result.push_back(jobId);
        result.push_back(id);
    }
    if (!beforeJobId) result.push_back(jobId);
    return result;
}

Order savedOrder(const JobRowList& rows) {
    Order order;
    for (const auto& row : rows)
        if (isHeld(row->state())) order.emplace_back(row->jobId());
    return order;
}

Order pendingOrder(const PendingCaptures& pending) {
    Order order;
    order.reserve(pending.size());
    for (const auto& capture : pending) order.push_back(capture.jobId);
    return order;
}

// The rows with the saved ones rearranged into `requested` among the slots
// saved rows hold; every other row keeps its place. `requested` is a
// rearrangement of the current saved order, whose ids are distinct.
JobRowList rowsInSavedOrder(const JobRowList& rows, const Order& requested) {
    // The keys are views of ids the rows own, so `rows` has to stay as it is while the map is in
    // use; the rearranging is done on a copy.
    std::unordered_map<std::string_view, std::size_t> heldIndex;
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!isHeld(rows[i]->state())) continue;
        heldIndex.emplace(rows[i]->jobId(), i);
        slots.push_back(i);
    }
    JobRowList result = rows;
    std::size_t next = 0;
    for (const std::size_t slot : slots) {
        // The source is read from `rows`, as slots of `result` may already be overwritten. For
        // rows s1, q, s2, s3 and the request s3, s1, s2, slots 0, 2 and 3 take rows 3, 0 and 2,
        // and q stays at 1. An unknown or lacking id makes at() throw.
        const std::size_t from = heldIndex.at(requested.at(next++));
        if (from != slot) result.set(slot, rows[from]);
    }
    return result;
}

}  // namespace

// Works out the new order on copies, saves it, and only then puts it into the state, so a refused
// or failed move leaves captures and rows as they were. Both change together, as the next move
// compares them.
std::optional<EngineError> JobQueue::moveQueued(const std::string& jobId, const std::optional<std::string>& beforeJobId,
                                                const std::vector<std::string>& expectedOrder) {
    if (!wellFormedMove(jobId, beforeJobId, expectedOrder))
        return EngineError::badManifest(std::string(ControlMessages::queueMoveInvalid));
    const auto changed = [] { return EngineError::badManifest(std::string(ControlMessages::queueChanged)); };

    auto state = lock();
    const Order current = pendingOrder(state->pending);
    const auto queuedRow = [&](const std::string& id) {
        const auto index = state->rows.indexOf(id);
        return index && state->rows.row(*index)->state() == State::queued;
    };
    const auto inPending = [&](const std::string& id) { return std::ranges::find(current, id) != current.end(); };
    Order queuedOrder;
    for (const auto& row : state->rows.list())
        if (row->state() == State::queued) queuedOrder.emplace_back(row->jobId());
    // Each id needs a row still queued and a capture still pending, and the queued rows must stand
    // in the captures' order. A job that has left the queued state is refused here.
    if (!queuedRow(jobId) || !inPending(jobId) || (beforeJobId && (!inPending(*beforeJobId) || !queuedRow(*beforeJobId))) ||
        queuedOrder != current)
        return changed();

    const Order requested = movedOrder(expectedOrder, jobId, beforeJobId);
    // Tested before the expected order is, so a client repeating a move whose answer it missed
    // gets success: with a, b, c expected and c moved before a, a current order of c, a, b is
    // already the one wanted.
    if (requested == current) {
        // Already in place (a repeated request): the list is saved again
        // and nothing is announced.
        if (!saveDurably(state, state->rows.list()))
            return EngineError::http(std::string(ControlMessages::queueOrderNotSaved));
        return std::nullopt;
    }
    if (current != expectedOrder) return changed();

    PendingCaptures pending = state->pending;
    const auto moving = std::ranges::find_if(pending, [&](const CaptureJob& c) { return c.jobId == jobId; });
    CaptureJob capture = std::move(*moving);
    pending.erase(moving);
    // Looked up after the erase, which shifts the later captures and invalidates iterators to
    // them. The end stands for a move to the last place.
    const auto before = beforeJobId ? std::ranges::find_if(pending, [&](const CaptureJob& c) { return c.jobId == *beforeJobId; })
                                    : pending.end();
    pending.insert(before, std::move(capture));

    JobRowList rows = rowsInPendingOrder(state->rows.list(), pending);
    if (!saveDurably(state, rows)) return EngineError::http(std::string(ControlMessages::queueOrderNotSaved));
    state->pending = std::move(pending);
    state->rows.assign(std::move(rows));
    notifyChange(state, false);
    return std::nullopt;
}

std::optional<EngineError> JobQueue::moveWaiting(const std::string& jobId, const std::optional<std::string>& beforeJobId,
                                                 const std::vector<std::string>& expectedOrder) {
    if (!wellFormedMove(jobId, beforeJobId, expectedOrder))
        return EngineError::badManifest(std::string(ControlMessages::savedMoveInvalid));
    auto state = lock();
    return moveSaved(state, movedOrder(expectedOrder, jobId, beforeJobId), expectedOrder,
                     ControlMessages::savedChanged, ControlMessages::savedOrderNotSaved);
}

std::optional<EngineError> JobQueue::moveWaitingSelection(const std::vector<std::string>& jobIds, bool toFront,
                                                          const std::vector<std::string>& expectedOrder) {
    // Views of the strings in `jobIds`. A repeated id shows as a set smaller than the list, and
    // the set splits the order further down.
    const std::set<std::string_view> chosen(jobIds.begin(), jobIds.end());
    const bool selectionValid =
        !jobIds.empty() && chosen.size() == jobIds.size() && expectedOrder.size() >= jobIds.size() &&
        expectedOrder.size() <= TavroIPCProtocol::maxQueuedOrderIDs &&
        std::ranges::all_of(jobIds, [&](const std::string& id) { return std::ranges::find(expectedOrder, id) != expectedOrder.end(); });
    if (!selectionValid) return EngineError::badManifest(std::string(ControlMessages::selectionInvalid));
    // The first chosen id is passed as a move to the end only to have the expected order checked
    // by the rules of a single move.
    if (!wellFormedMove(jobIds.front(), std::nullopt, expectedOrder))
        return EngineError::badManifest(std::string(ControlMessages::selectionOrderInvalid));

    Order picked;
    Order others;
    // Both parts keep the expected order, whatever the order of `jobIds`: with a, b, c, d expected
    // and d, b chosen, a move to the front asks for b, d, a, c and one to the end for a, c, b, d.
    for (const auto& id : expectedOrder) (chosen.contains(id) ? picked : others).push_back(id);
    Order requested = toFront ? picked : others;
    const Order& rest = toFront ? others : picked;
    requested.insert(requested.end(), rest.begin(), rest.end());

    auto state = lock();
    return moveSaved(state, requested, expectedOrder, ControlMessages::selectionChanged,
                     ControlMessages::selectionNotSaved);
}

std::optional<EngineError> JobQueue::moveSaved(Locked& state, const std::vector<std::string>& requested,
                                               const std::vector<std::string>& expectedOrder,
                                               std::string_view staleMessage, std::string_view saveMessage) {
    const Order current = savedOrder(state->rows.list());
    // An order that already equals the requested one passes too, so a repeated request succeeds;
    // unlike in moveQueued it is announced again. From here on `requested` has to be a
    // rearrangement of the current order, as rowsInSavedOrder relies on it.
    if (current != expectedOrder && current != requested) return EngineError::badManifest(std::string(staleMessage));
    JobRowList rows = rowsInSavedOrder(state->rows.list(), requested);
    if (!saveDurably(state, rows)) return EngineError::http(std::string(saveMessage));
    state->rows.assign(std::move(rows));
    notifyChange(state, false);
    return std::nullopt;
}

// False stands for a JobsFileSaveError; any other exception goes on to the caller. Callers change
// the state only after a true.
bool JobQueue::saveDurably(Locked& state, const JobRowList& rows) {
    // A queue without a job file keeps its rows in memory only.
    if (!state->persistURL) return true;
    try {
        persistWaitingRows(state, rows);
        return true;
    } catch (const JobsFileSaveError&) {
        return false;
    }
}

}  // namespace tavro
