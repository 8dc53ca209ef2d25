/*
 * Serves a connection line by line: serve() reads and decodes a line, and handle() answers a
 * hello, a step of the authentication exchange or a business message, which goes through
 * dispatch() to the job queue. Failures in decoding or handling travel as exceptions back to
 * serve(), which answers with an error and reads on. A connection ends at the end of its input, on
 * a failed read, past the message limit or once the token is stopped. Replies that carry job rows
 * pass through fitter_, which holds them to the configured limits.
 */
#include "core/server/job_ipc_server.h"

#include <algorithm>
#include <variant>

#include "core/auth/ipc_authenticator.h"
#include "core/engine/output_naming.h"
#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/model/probe_format_limits.h"
#include "core/platform/login_startup_folders.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_protocol.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_codec.h"

namespace tavro {

namespace {

using Kind = InboundMessage::Kind;

// Takes the bytes by value so that an encoded reply is moved in and gets its closing newline
// without a copy.
std::string line(std::string bytes) {
    bytes.push_back('\n');
    return bytes;
}

// The folders a request names for files to be written into.
std::vector<std::string> namedFolders(const InboundMessage& message) {
    std::vector<std::string> folders;
    const auto ofCapture = [&](const CaptureJob& job) {
        if (job.destination && job.destination->folder) folders.push_back(*job.destination->folder);
    };
    if (const auto* download = std::get_if<InboundMessage::Download>(&message.value)) ofCapture(download->job);
    if (const auto* later = std::get_if<InboundMessage::DownloadLater>(&message.value)) ofCapture(later->job);
    if (const auto* edit = std::get_if<InboundMessage::EditWorkspace>(&message.value)) {
        using E = DownloadWorkspaceEdit;
        // The constexpr branches let edit types without a folder member compile and add nothing.
        // An edit type that names a folder has to be listed here, or refusedFolder() does not
        // check it.
        std::visit(
            [&](const auto& action) {
                using A = std::decay_t<decltype(action)>;
                if constexpr (std::is_same_v<A, E::CreateCategory> || std::is_same_v<A, E::UpdateCategory>) {
                    if (action.folder) folders.push_back(*action.folder);
                } else if constexpr (std::is_same_v<A, E::SetDestination>) {
                    if (action.destination && action.destination->folder) folders.push_back(*action.destination->folder);
                }
            },
            edit->edit.value);
    }
    return folders;
}

}  // namespace

// Limits below 1 become 1, and the unfinished limit cannot exceed the tracked one: 200 unfinished
// with 50 tracked gives 50. Members are initialised in the order of their declaration, so
// maxTrackedJobs_ must be declared before maxUnfinishedJobs_, and all three limits before fitter_.
JobIPCServer::JobIPCServer(std::shared_ptr<JobQueue> queue, AcceptSource accept, JobIPCServerOptions options)
    : queue_(std::move(queue)),
      accept_(std::move(accept)),
      onInbound_(std::move(options.onInbound)),
      onHandled_(std::move(options.onHandled)),
      maxMessagesPerConnection_(std::max<std::int64_t>(1, options.maxMessagesPerConnection)),
      maxTrackedJobs_(std::max<std::int64_t>(1, options.maxTrackedJobs)),
      maxUnfinishedJobs_(std::min(maxTrackedJobs_, std::max<std::int64_t>(1, options.maxUnfinishedJobs))),
      maxJobsReplyBytes_(std::min(JobIPCServerDefaults::maxJobsReplyBytesLimit,
                                  std::max(JobIPCServerDefaults::minJobsReplyBytes, options.maxJobsReplyBytes))),
      authenticator_(std::move(options.authenticator)),
      allowUnauthenticatedMessages_(options.allowUnauthenticatedMessages),
      startupFolders_(options.startupFolders
                          ? std::move(*options.startupFolders)
                          : loginStartupFolders(StartupFolderEnvironment::current())),
      fitter_(JobListLimits{static_cast<std::size_t>(maxUnfinishedJobs_), static_cast<std::size_t>(maxTrackedJobs_),
                            static_cast<std::size_t>(maxJobsReplyBytes_)}) {}

// Serves one accepted connection to its end on the calling thread, then destroys it. No accept
// source, or a null connection from it, means there is nothing to serve.
void JobIPCServer::acceptAndServe(std::stop_token token) {
    if (!accept_) return;
    const std::unique_ptr<IPCConnection> connection = accept_();
    if (connection) serve(*connection, std::move(token));
}

void JobIPCServer::serve(IPCConnection& connection, std::stop_token token) noexcept {
    std::int64_t handled = 0;
    // readLine() is not given the token, so a stop is noticed here only between lines.
    while (!token.stop_requested()) {
        std::optional<std::string> received;
        try {
            received = connection.readLine();
        } catch (...) {
            // A read failure, an over-long line or input that ends inside a
            // line: the connection ends without a word.
            return;
        }
        if (!received) return;
        // An empty line gets no reply and does not count towards the limit.
        if (received->empty()) continue;

        // With a limit of 3, three lines are handled; the fourth gets the rate limit reply and the
        // connection ends.
        if (handled >= maxMessagesPerConnection_) {
            // Not decoded: only its correlation is read.
            const InboundMetadata metadata = MessageCodec::inboundMetadata(*received);
            writeError(connection, IPCErrorReplies::rateLimited(), metadata.requestId, metadata.protocolVersion);
            return;
        }
        // Declared outside the try so that the handler can still use whatever decoding stored here
        // before it threw, and the error reply can name the request it belongs to.
        InboundMetadata metadata;
        try {
            const InboundEnvelope envelope = MessageCodec::decodeInboundEnvelope(*received, &metadata);
            received.reset();  // a line of up to 1 MiB is not kept while it is answered
            handle(envelope, connection, token);
        } catch (...) {
            // Also reached when writing a reply failed. writeError() then swallows a second
            // failure, and the next readLine() decides whether the connection goes on.
            writeError(connection, IPCErrorReplies::forFailure(std::current_exception()), metadata.requestId,
                       metadata.protocolVersion);
        }
        // Failed lines count as well, so malformed input uses up the limit too.
        ++handled;
    }
}

// Swallows its own failures, since serve() is noexcept and calls this from inside a catch handler.
void JobIPCServer::writeError(IPCConnection& connection, const IPCErrorReply& reply,
                              const std::optional<std::string>& requestId, std::int64_t protocolVersion) noexcept {
    // forFailure() returns an empty code when it ran out of memory; no line is written then.
    if (reply.code.empty()) return;
    try {
        const OutboundMessage message{OutboundMessage::Error{"", reply.code, reply.message}};
        connection.writeLine(line(MessageCodec::encodeCorrelatedOutbound(message, requestId, protocolVersion)));
    } catch (...) {
        // Not encodable, or the client is gone: nothing more to say.
    }
}

void JobIPCServer::handle(const InboundEnvelope& envelope, IPCConnection& connection, std::stop_token token) {
    // Takes the envelope as a parameter because an authenticated request is judged by its inner
    // envelope, whose flags shape the reply.
    const auto refuseDesktopFlag = [&](const InboundEnvelope& e) {
        if (!connection.allowDesktopWorkspace() && e.acceptsDesktopWorkspace)
            throw IPCSchemaError::invalidField("desktopWorkspace");
    };
    // Must run before either authentication step: both dereference authenticator_ and
    // envelope.requestId without a further check.
    const auto requireAuthenticator = [&] {
        if (!authenticator_ || !envelope.requestId)
            throw IPCAuthenticationError(IPCAuthenticationError::Case::cryptoUnavailable);
    };

    switch (envelope.request.kind()) {
    case IPCRequest::Kind::hello:
        refuseDesktopFlag(envelope);
        // Answered without authentication, so a client can learn the announced methods before it
        // has to use one.
        writeHello(envelope, connection);
        return;
    case IPCRequest::Kind::authChallenge: {
        requireAuthenticator();
        const auto& request = std::get<IPCAuthChallengeRequest>(envelope.request.value);
        const IPCAuthChallengeResult result = authenticator_->issueChallenge(*envelope.requestId, request);
        connection.writeLine(
            line(MessageCodec::encodeAuthChallengeResult(result, *envelope.requestId, envelope.protocolVersion)));
        return;
    }
    case IPCRequest::Kind::authenticated: {
        requireAuthenticator();
        const auto& request = std::get<IPCAuthenticatedRequest>(envelope.request.value);
        const std::string payload =
            authenticator_->verify(*envelope.requestId, request,
                                   static_cast<std::int64_t>(IPCAuthenticationProtocol::maxAuthenticatedPayloadBytes));
        // The verified payload is itself an encoded request. From here on the inner envelope
        // decides what is done and how it is answered.
        const InboundEnvelope inner = MessageCodec::decodeInboundEnvelope(payload);
        // The wrapper and its content must name the same request: an outer id "7" around an inner
        // "8" is refused. Replies take their correlation from the inner envelope, so a mismatch
        // would answer a request the client did not send under that id.
        if (inner.requestId != envelope.requestId || inner.protocolVersion != envelope.protocolVersion)
            throw IPCAuthenticationError(IPCAuthenticationError::Case::challengeMismatch);
        refuseDesktopFlag(inner);
        switch (inner.request.kind()) {
        case IPCRequest::Kind::hello: writeHello(inner, connection); return;
        case IPCRequest::Kind::message:
            handleBusinessMessage(std::get<InboundMessage>(inner.request.value), inner, connection, token);
            return;
        // Wrapping goes one level deep; an authentication step inside an authenticated request is
        // refused, which also rules out recursion.
        case IPCRequest::Kind::authChallenge:
        case IPCRequest::Kind::authenticated:
            throw IPCAuthenticationError(IPCAuthenticationError::Case::challengeMismatch);
        }
        return;
    }
    case IPCRequest::Kind::message:
        // Concerns only messages sent in the clear. The authenticated path above reaches
        // handleBusinessMessage() without asking this flag.
        if (!allowUnauthenticatedMessages_) {
            // An answer, not a failure: the line counts as handled.
            writeError(connection, IPCErrorReplies::authRequired(), envelope.requestId, envelope.protocolVersion);
            return;
        }
        refuseDesktopFlag(envelope);
        handleBusinessMessage(std::get<InboundMessage>(envelope.request.value), envelope, connection, token);
        return;
    }
}

void JobIPCServer::writeHello(const InboundEnvelope& envelope, IPCConnection& connection) {
    IPCCapabilities announced = TavroIPCProtocol::capabilities(!allowUnauthenticatedMessages_);
    // Without an authenticator both authentication steps throw cryptoUnavailable, so no method is
    // announced that could not be carried out.
    if (!authenticator_) announced.authenticationMethods.clear();
    connection.writeLine(line(MessageCodec::encodeHelloResult(announced, envelope.requestId, envelope.protocolVersion,
                                                              envelope.acceptsScheduledRows,
                                                              envelope.acceptsDesktopWorkspace)));
}

void JobIPCServer::handleBusinessMessage(const InboundMessage& message, const InboundEnvelope& envelope,
                                         IPCConnection& connection, std::stop_token token) {
    // Runs before the folder check and the queue, so it sees refused messages too. onHandled_ runs
    // only after the last reply was written; an exception in between skips it.
    if (onInbound_) onInbound_(message);
    if (message.kind() == Kind::listJobs && !envelope.acceptsDesktopWorkspace) {
        // The bridges' most frequent request: the queue would answer with
        // its host list, which it shares while it is unchanged, so an
        // unchanged list is fitted and encoded once for all of them.
        const JobListReply list{envelope.requestId, envelope.protocolVersion, envelope.acceptsScheduledRows, false,
                                std::nullopt};
        FittedJobList fitted = fitter_.fit(queue_->sharedListForHost(), list);
        // An empty `encoded` means the fitter has no finished text, only rows. They are encoded
        // here, and an error from that goes up to serve().
        connection.writeLine(line(!fitted.encoded.empty()
                                      ? std::move(fitted.encoded)
                                      : MessageCodec::encodeCorrelatedOutbound(
                                            JobListFitting::replyFor(list, std::move(fitted.rows)), envelope.requestId,
                                            envelope.protocolVersion)));
        if (onHandled_) onHandled_(message);
        return;
    }
    // The replies are collected before the first is written, so a failure in the queue gives the
    // client one error and no partial answer. A failure while encoding a later reply comes after
    // the earlier ones have gone out.
    std::vector<OutboundMessage> replies = dispatch(message, envelope, token);
    for (auto& reply : replies) connection.writeLine(line(outgoing(std::move(reply), envelope)));
    if (onHandled_) onHandled_(message);
}

std::vector<OutboundMessage> JobIPCServer::dispatch(const InboundMessage& message, const InboundEnvelope& envelope,
                                                    std::stop_token token) {
    // Comes before the switch so that a message with a refused folder is never handed to the queue
    // for handling.
    if (auto refusal = refusedFolder(message)) return std::move(*refusal);
    const IPCDownloadLimits limits(maxTrackedJobs_, maxUnfinishedJobs_);
    switch (message.kind()) {
    case Kind::download:
        return queue_->handleDownload(std::get<InboundMessage::Download>(message.value).job, limits,
                                      envelope.protocolVersion == 2, token);
    case Kind::downloadLater:
        return queue_->handleDownloadLater(std::get<InboundMessage::DownloadLater>(message.value).job, limits);
    case Kind::listJobs:
        // handleBusinessMessage() has already answered a listJobs without this flag, so the ones
        // it passes on take this return.
        if (envelope.acceptsDesktopWorkspace) return queue_->listForDesktopIPC();
        break;
    default: break;
    }
    return queue_->handle(message, envelope.acceptsScheduledRows, token);
}

// Empty when the message names no folder or each one passes; otherwise the replies for the first
// folder that fails. Only an EngineError counts as a refusal, and other exceptions go up to
// serve().
std::optional<std::vector<OutboundMessage>> JobIPCServer::refusedFolder(const InboundMessage& message) const {
    for (const auto& folder : namedFolders(message)) {
        try {
            validateReceivedFolder(folder, startupFolders_);
        } catch (const EngineError& error) {
            // Refused as the queue refuses a destination it cannot use.
            if (message.kind() == Kind::editWorkspace)
                return std::vector<OutboundMessage>{
                    OutboundMessage{OutboundMessage::Error{"workspace", error.code(), error.message()}}};
            // Relies on namedFolders() yielding folders for just three kinds: the edit returned
            // above, so download and downloadLater remain. Another kind added there needs a branch
            // here, or std::get throws std::bad_variant_access.
            const CaptureJob& job = message.kind() == Kind::download
                                        ? std::get<InboundMessage::Download>(message.value).job
                                        : std::get<InboundMessage::DownloadLater>(message.value).job;
            // A refused download gets two replies, the error under its sanitized job id and then
            // the current list, which outgoing() still cuts down for a client without the desktop
            // workspace.
            return std::vector<OutboundMessage>{
                OutboundMessage{OutboundMessage::Error{sanitizedJobId(job.jobId), error.code(), error.message()}},
                OutboundMessage{OutboundMessage::Jobs{queue_->list()}}};
        }
    }
    return std::nullopt;
}

// Encodes one reply for the client that asked. Replies with job rows are narrowed and fitted
// first, probe replies are validated, and the rest are encoded as they are.
std::string JobIPCServer::outgoing(OutboundMessage reply, const InboundEnvelope& envelope) {
    JobListReply list{envelope.requestId, envelope.protocolVersion, envelope.acceptsScheduledRows,
                      envelope.acceptsDesktopWorkspace, std::nullopt};
    const auto encode = [&](const OutboundMessage& message) {
        return MessageCodec::encodeCorrelatedOutbound(message, envelope.requestId, envelope.protocolVersion);
    };
    const std::vector<JobSummary>* rows = nullptr;
    if (const auto* jobs = std::get_if<OutboundMessage::Jobs>(&reply.value)) {
        rows = &jobs->jobs;
    } else if (const auto* result = std::get_if<OutboundMessage::DownloadResult>(&reply.value)) {
        // The reply is rebuilt from `list` and the fitted rows, not encoded from `reply`, so the
        // receipt has to be carried over.
        list.receipt = result->receipt;
        rows = &result->jobs;
    }
    if (rows) {
        // A browser bridge sees the host list in every reply, never the
        // whole library: its unfinished rows and the latest finished ones,
        // without their saved captures. Only desktop clients get more.
        std::vector<JobSummary> hostRows;
        // hostRows is declared outside this block because `rows` points at it until fit() returns.
        if (!envelope.acceptsDesktopWorkspace) {
            hostRows = queue_->compactForHost(*rows);
            rows = &hostRows;
        }
        FittedJobList fitted = fitter_.fit(*rows, list);
        if (!fitted.encoded.empty()) return std::move(fitted.encoded);
        // Not even the fitted reply encodes: the encoder's own error is the
        // answer.
        return encode(JobListFitting::replyFor(list, std::move(fitted.rows)));
    }
    if (const auto* probe = std::get_if<OutboundMessage::ProbeReply>(&reply.value)) {
        // The encoding sits inside the try as well, so formats that fail validation and a reply
        // that does not encode both become "badManifest" under the same job id. Outside it, an
        // encoding error would reach serve() and be answered without that id.
        try {
            ProbeFormats::validate(probe->formats, probe->subtitles, std::nullopt);
            return encode(reply);
        } catch (const std::exception&) {
            return encode(OutboundMessage{
                OutboundMessage::Error{probe->jobId, "badManifest", std::string(ProbeFormats::invalidMessage)}});
        }
    }
    return encode(reply);
}

}  // namespace tavro
