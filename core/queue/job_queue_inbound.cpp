// The job queue's one entry for the business requests of the local
// protocol: each request runs one queue operation, and every refusal
// becomes an error reply, so nothing is thrown back to the request server.

#include <variant>

#include "core/model/probe_format_limits.h"
#include "core/queue/control_messages.h"
#include "core/queue/job_listings.h"
#include "core/queue/job_queue.h"
#include "core/queue/orphan_import.h"
#include "core/util/url.h"

namespace tavro {
namespace {

using State = JobSummary::State;
using Replies = std::vector<OutboundMessage>;

OutboundMessage errorReply(std::string jobId, std::string code, std::string message) {
    return OutboundMessage{OutboundMessage::Error{std::move(jobId), std::move(code), std::move(message)}};
}

// Passes the engine's code and message on unchanged. The first argument fills the reply's job id
// field; requests that name no row put a fixed word there instead, such as "workspace",
// "collection" or "library".
OutboundMessage errorReply(std::string jobId, const EngineError& error) {
    return errorReply(std::move(jobId), error.code(), error.message());
}

}  // namespace

// Runs the operation on the calling thread and returns its replies in order. With
// acceptsScheduledRows false, Start and Cancel refuse rows that once had a scheduled start; the
// review requests pass the flag on to their own handlers. The token reaches the calls that may run
// long: file size, probe, collection preview, download and folder recheck.
Replies JobQueue::handle(const InboundMessage& message, bool acceptsScheduledRows, std::stop_token token) {
    // A lambda rather than a value, because the list must be read after the operation has run;
    // built up front, it would show the rows as they were before the change.
    const auto rowList = [this] { return OutboundMessage{OutboundMessage::Jobs{list(false)}}; };
    // Two replies, the error first and then the current rows, so a caller whose request was
    // refused also learns the state that now holds.
    const auto refusal = [&](const std::string& jobId, const EngineError& error) {
        return Replies{errorReply(jobId, error), rowList()};
    };
    // For operations that report failure as an optional error: none gives one reply, the list, and
    // an error gives two.
    const auto listOr = [&](const std::string& jobId, const std::optional<EngineError>& error) {
        return error ? refusal(jobId, *error) : Replies{rowList()};
    };

    // The visitor is instantiated once for each request type, and if constexpr keeps just the
    // matching branch, so a branch may use fields that other requests lack. The return type is
    // spelled out because the braced returns could not be deduced.
    return std::visit(
        [&](const auto& request) -> Replies {
            using T = std::decay_t<decltype(request)>;
            using M = InboundMessage;
            if constexpr (std::is_same_v<T, M::EditWorkspace>) {
                // The expected revision goes along with the edit, and a refusal is answered
                // without the row list. On success the definitions are read again after the edit,
                // so the reply carries the result and not the request.
                if (const auto error = editWorkspace(request.edit, request.expectedRevision))
                    return {errorReply("workspace", *error)};
                return {OutboundMessage{OutboundMessage::Workspace{workspace()}}};
            } else if constexpr (std::is_same_v<T, M::FileSize>) {
                return {OutboundMessage{OutboundMessage::FileSizeResult{pastedFileSize(request.url, token)}}};
            } else if constexpr (std::is_same_v<T, M::Probe>) {
                try {
                    ProbeResult result = probeMedia(request.job, token);
                    return {OutboundMessage{OutboundMessage::ProbeReply{request.job.jobId, std::move(result.formats),
                                                                        std::move(result.subtitles)}}};
                } catch (const std::exception& error) {
                    // The handler catches the base class, so the cast tells an engine error, which
                    // keeps its own code, from anything else, which is reported as "http".
                    const auto* engineError = dynamic_cast<const EngineError*>(&error);
                    const std::string code = engineError ? engineError->code() : "http";
                    // A fixed sentence: the extractor's own words may quote
                    // links and tokens.
                    const std::string text = ProbeFormats::safeMessage(error);
                    // The log gets the same fixed sentence as the reply, never the exception's own
                    // text.
                    log(LogLevel::warn, "probe.fail", text, code, request.job.jobId);
                    return {errorReply(request.job.jobId, code, text)};
                }
            } else if constexpr (std::is_same_v<T, M::CollectionPreview>) {
                try {
                    return {OutboundMessage{OutboundMessage::CollectionResult{collectionPreview(request.url, token)}}};
                } catch (const EngineError& error) {
                    // The narrower handler must stand first: the one for std::exception would
                    // otherwise take engine errors too and lose their code and message.
                    return {errorReply("collection", error)};
                } catch (const std::exception&) {
                    return {errorReply("collection", "collection", std::string(ControlMessages::collectionUnfinished))};
                }
            } else if constexpr (std::is_same_v<T, M::Download>) {
                return handleDownload(request.job, IPCDownloadLimits{}, false, token);
            } else if constexpr (std::is_same_v<T, M::DownloadLater>) {
                return handleDownloadLater(request.job, IPCDownloadLimits{});
            } else if constexpr (std::is_same_v<T, M::Start>) {
                if (!acceptsScheduledRows) {
                    // One id may belong to several rows, and a single one that was ever scheduled
                    // is enough to refuse. An unset flag counts as never scheduled: flags of unset
                    // and true refuse the start, unset and false let it through.
                    const bool onceScheduled = monitor_.with([&](QueueState& state) {
                        for (const std::size_t index : state.rows.indexesOf(request.jobId))
                            if (state.rows.at(index).hadScheduledStart.value_or(false)) return true;
                        return false;
                    });
                    if (onceScheduled)
                        return {errorReply(request.jobId, "scheduleUpdateRequired",
                                           std::string(ControlMessages::startNeedsUpdate))};
                }
                return listOr(request.jobId, startWaiting(request.jobId, false));
            } else if constexpr (std::is_same_v<T, M::ScheduleWaiting>) {
                return listOr(request.jobId,
                              scheduleWaiting(request.jobId, request.scheduledStartAt, request.expectedScheduleId));
            } else if constexpr (std::is_same_v<T, M::StartScheduled>) {
                return listOr(request.jobId, startScheduled(request.jobId, request.expectedScheduleId));
            } else if constexpr (std::is_same_v<T, M::CancelWaiting>) {
                // Success is answered with a result of its own rather than the row list; a refusal
                // still brings the list.
                if (const auto error = cancelWaiting(request.jobId, request.expectedScheduleId))
                    return refusal(request.jobId, *error);
                return {OutboundMessage{OutboundMessage::CancelWaitingResult{request.jobId}}};
            } else if constexpr (std::is_same_v<T, M::Cancel>) {
                // Declared outside the block so that it outlives the lock, which is released
                // before the refusal below asks for the row list.
                std::optional<EngineError> error;
                {
                    // The refusal and the cancel see the same row.
                    auto state = lock();
                    const auto row = state->rows.find(request.jobId);
                    // A row in the scheduled state is refused here for every caller. A row that
                    // was scheduled earlier is refused just while unfinished and for callers that
                    // do not accept such rows; once finished, it goes on to cancel. An unknown id
                    // also passes, leaving the answer to cancel.
                    const bool needsUpdate =
                        row && (row->state == State::scheduled ||
                                (!acceptsScheduledRows && row->hadScheduledStart.value_or(false) &&
                                 isUnfinished(row->state)));
                    if (needsUpdate)
                        return {errorReply(request.jobId, "scheduleUpdateRequired",
                                           std::string(ControlMessages::cancelNeedsUpdate))};
                    // Takes the lock already held instead of locking again, which keeps the check
                    // above valid until the row is changed.
                    error = cancel(state, request.jobId);
                }
                if (error) return refusal(request.jobId, *error);
                // A successful cancel also travels as an error reply, with the code "cancelled";
                // callers tell it from a failure by that code.
                return {errorReply(request.jobId, "cancelled", "cancelled")};
            } else if constexpr (std::is_same_v<T, M::Pause>) {
                pause(request.jobId);
                return {rowList()};
            } else if constexpr (std::is_same_v<T, M::Resume>) {
                resume(request.jobId);
                return {rowList()};
            } else if constexpr (std::is_same_v<T, M::ListJobs>) {
                return {OutboundMessage{OutboundMessage::Jobs{listForHost()}}};
            } else if constexpr (std::is_same_v<T, M::SetSpeed>) {
                setJobSpeed(request.jobId, request.speedPreset);
                return {rowList()};
            } else if constexpr (std::is_same_v<T, M::Redownload>) {
                return listOr(request.jobId, redownload(request.jobId));
            } else if constexpr (std::is_same_v<T, M::RemoveJob>) {
                removeLibraryJob(request.jobId);
                return {rowList()};
            } else if constexpr (std::is_same_v<T, M::OpenOutput>) {
                return handleOpenOutput(request.jobId, request.mode);
            } else if constexpr (std::is_same_v<T, M::ListWorkspace>) {
                // An unreadable workspace is reported as an error, so the caller does not mistake
                // whatever definitions are in memory for the saved ones.
                if (monitor_.with([](QueueState& state) { return state.workspaceReadFailed; }))
                    return {errorReply("workspace", "unavailable", std::string(ControlMessages::workspaceUnreadable))};
                return {OutboundMessage{OutboundMessage::Workspace{workspace()}}};
            } else if constexpr (std::is_same_v<T, M::RevealFolder>) {
                return {rowList()};
            } else if constexpr (std::is_same_v<T, M::ClearFinished>) {
                clearFinished();
                return {rowList()};
            } else if constexpr (std::is_same_v<T, M::ClearFailed>) {
                clearFailed();
                return {rowList()};
            } else if constexpr (std::is_same_v<T, M::Lookup>) {
                return {OutboundMessage{OutboundMessage::Jobs{lookup(request.urls)}}};
            } else if constexpr (std::is_same_v<T, M::MoveQueued>) {
                return listOr(request.jobId, moveQueued(request.jobId, request.beforeJobId, request.expectedOrder));
            } else if constexpr (std::is_same_v<T, M::MoveWaiting>) {
                // The browsers' reorder answers as their list does: the
                // host list, or the error alone.
                if (const auto error = moveWaiting(request.jobId, request.beforeJobId, request.expectedOrder))
                    return {errorReply(request.jobId, *error)};
                return {OutboundMessage{OutboundMessage::Jobs{listForHost()}}};
            } else if constexpr (std::is_same_v<T, M::RecheckFolder>) {
                // The folder arrives as a path; every byte outside the
                // unreserved set is escaped so that no "?", "#" or "%" in a
                // folder name changes which folder the URL names.
                const auto folder = Url::parse("file://" + percentEncode(request.folder, "/") + "/");
                try {
                    if (!folder) throw EngineError::badManifest(std::string(OrphanImportMessages::notAFolderURL));
                    return {OutboundMessage{OutboundMessage::FolderRecheckResult{recheckFolder(*folder, token).imported}}};
                } catch (const EngineError& error) {
                    return {errorReply("library", error)};
                } catch (const std::exception&) {
                    return {errorReply("library", "unavailable", std::string(ControlMessages::folderRecheckFailed))};
                }
            } else if constexpr (std::is_same_v<T, M::ReviewJobs>) {
                return createJobReview(request.scope, request.action, acceptsScheduledRows, request.jobIds);
            } else {
                // Stops the build when a request type is added without a branch of its own; it
                // would otherwise fall through to this one.
                static_assert(std::is_same_v<T, M::ApplyJobReview>);
                return applyJobReview(request.reviewId, request.jobIds, acceptsScheduledRows);
            }
        },
        message.value);
}

}  // namespace tavro
