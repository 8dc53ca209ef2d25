#pragma once
// The application's side of the local protocol. Each client connection is
// served by serve(): its newline-framed JSON messages are read one at a
// time, each is decoded into an envelope, routed (hello, the
// authentication exchange, or a business request for the job queue), and
// answered with JSON lines; every failure of one message is answered with a
// correlated error reply and the connection goes on, until its input ends,
// a read fails, or it reaches its message limit.
//
// The server holds no socket and no file: the connection does the input
// and output, and the job queue holds all state. It is the connection
// handler of the request sockets' listeners (connection_handler.h). Nothing
// in it changes after construction but a memo of the last fitted job lists,
// so any number of connections are served at once, each on its own thread;
// a reply is written before the next line is read.
//
// Every job list that leaves is fitted to its byte budget (job_list_fitting.h);
// folders that requests name must pass the rules of folders received from
// other programs before the queue sees them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/protocol/inbound_envelope.h"
#include "core/protocol/inbound_message.h"
#include "core/protocol/ipc_connection.h"
#include "core/protocol/outbound_message.h"
#include "core/queue/job_queue.h"
#include "core/server/connection_handler.h"
#include "core/server/ipc_error_reply.h"
#include "core/server/job_list_fitting.h"

namespace tavro {

class IPCAuthenticator;

namespace JobIPCServerDefaults {
inline constexpr std::int64_t maxMessagesPerConnection = 256;
inline constexpr std::int64_t maxTrackedJobs = 512;
inline constexpr std::int64_t maxUnfinishedJobs = 32;
inline constexpr std::int64_t maxJobsReplyBytes = 983'040;  // 0xF0000
// The reply budget's bounds: 1 MiB less 1,024 bytes at most.
inline constexpr std::int64_t minJobsReplyBytes = 1'024;
inline constexpr std::int64_t maxJobsReplyBytesLimit = 1'047'552;
}  // namespace JobIPCServerDefaults

struct JobIPCServerOptions {
    // Told of every business request before it is dispatched, and after all
    // of its replies were written; called on the connection's thread.
    std::function<void(const InboundMessage&)> onInbound;
    std::function<void(const InboundMessage&)> onHandled;

    std::int64_t maxMessagesPerConnection = JobIPCServerDefaults::maxMessagesPerConnection;
    std::int64_t maxTrackedJobs = JobIPCServerDefaults::maxTrackedJobs;
    std::int64_t maxUnfinishedJobs = JobIPCServerDefaults::maxUnfinishedJobs;
    std::int64_t maxJobsReplyBytes = JobIPCServerDefaults::maxJobsReplyBytes;

    // The challenge-response exchange; null: authentication is not
    // configured and both of its requests are answered "authUnavailable".
    std::shared_ptr<IPCAuthenticator> authenticator;
    bool allowUnauthenticatedMessages = true;

    // Folders whose files run at login; no folder a request names may lie
    // in one. Absent: this process's own (platform/login_startup_folders.h).
    std::optional<std::vector<std::filesystem::path>> startupFolders;
};

class JobIPCServer final : public ConnectionHandler {
public:
    // A source of one connection for acceptAndServe(); absent when none
    // will come.
    using AcceptSource = std::function<std::unique_ptr<IPCConnection>()>;

    // Clamps the numbers: at least 1 message a connection and 1 tracked
    // job, 1 to that many unfinished jobs, and a reply budget of 1,024 to
    // 1,047,552 bytes.
    JobIPCServer(std::shared_ptr<JobQueue> queue, AcceptSource accept, JobIPCServerOptions options);

    JobIPCServer(const JobIPCServer&) = delete;
    JobIPCServer& operator=(const JobIPCServer&) = delete;

    // Obtains one connection from the accept source and serves it.
    void acceptAndServe(std::stop_token token = {});

    // Serves one connection until its input ends, a read fails, or it sends
    // one non-empty line more than its limit (answered "rateLimited"). A
    // stop of `token` ends it before the next line and stops a running
    // probe or size query. Never throws; the caller closes the connection.
    void serve(IPCConnection& connection, std::stop_token token = {}) noexcept override;

    std::int64_t maxMessagesPerConnection() const { return maxMessagesPerConnection_; }
    std::int64_t maxTrackedJobs() const { return maxTrackedJobs_; }
    std::int64_t maxUnfinishedJobs() const { return maxUnfinishedJobs_; }
    std::int64_t maxJobsReplyBytes() const { return maxJobsReplyBytes_; }

private:
    // Routes one decoded envelope; throws what is to be answered as an
    // error reply.
    void handle(const InboundEnvelope& envelope, IPCConnection& connection, std::stop_token token);
    void writeHello(const InboundEnvelope& envelope, IPCConnection& connection);
    void handleBusinessMessage(const InboundMessage& message, const InboundEnvelope& envelope,
                               IPCConnection& connection, std::stop_token token);
    // The queue's replies to one business request, before they are fitted.
    std::vector<OutboundMessage> dispatch(const InboundMessage& message, const InboundEnvelope& envelope,
                                          std::stop_token token);
    // A refusal of a request that names a folder other programs may not
    // name; none when every folder passes.
    std::optional<std::vector<OutboundMessage>> refusedFolder(const InboundMessage& message) const;
    // The reply as it is sent, encoded under the request's correlation: job
    // lists fitted, probe results checked. Throws when it cannot be encoded.
    std::string outgoing(OutboundMessage reply, const InboundEnvelope& envelope);
    // Writes one error reply under the metadata; failures are dropped.
    static void writeError(IPCConnection& connection, const IPCErrorReply& reply,
                           const std::optional<std::string>& requestId, std::int64_t protocolVersion) noexcept;

    const std::shared_ptr<JobQueue> queue_;
    const AcceptSource accept_;
    const std::function<void(const InboundMessage&)> onInbound_;
    const std::function<void(const InboundMessage&)> onHandled_;
    const std::int64_t maxMessagesPerConnection_;
    const std::int64_t maxTrackedJobs_;
    const std::int64_t maxUnfinishedJobs_;
    const std::int64_t maxJobsReplyBytes_;
    const std::shared_ptr<IPCAuthenticator> authenticator_;
    const bool allowUnauthenticatedMessages_;
    const std::vector<std::filesystem::path> startupFolders_;
    JobListFitter fitter_;
};

}  // namespace tavro
