// Any bytes a local client sends, cut into lines as a connection would cut
// them, served by the request server over an in-memory queue: every reply
// is one JSON object on one line within the protocol's bound, every
// non-empty line gets at least one reply until the message limit, and the
// queue never holds more rows than the server's limits let the protocol add.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/scripted_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/protocol/ipc_connection.h"
#include "core/protocol/ipc_protocol.h"
#include "core/queue/job_queue.h"
#include "core/runtime/manual_scheduler.h"
#include "core/runtime/sleeper.h"
#include "core/server/job_ipc_server.h"

using namespace tavro;

namespace {

class FuzzConnection final : public IPCConnection {
public:
    explicit FuzzConnection(std::string_view input) {
        std::size_t start = 0;
        while (start <= input.size()) {
            const auto end = input.find('\n', start);
            const std::string_view line = input.substr(start, end == std::string_view::npos ? input.npos : end - start);
            lines_.emplace_back(line);
            if (!line.empty()) ++nonEmpty;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    std::optional<std::string> readLine() override {
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    void writeLine(std::string_view bytes) override {
        if (bytes.empty() || bytes.back() != '\n' || bytes.find('\n') != bytes.size() - 1) std::abort();
        if (bytes.size() - 1 > TavroIPCProtocol::maxMessageBytes) std::abort();
        const auto reply = nlohmann::json::parse(bytes.substr(0, bytes.size() - 1), nullptr, false);
        if (!reply.is_object() || !reply.contains("type")) std::abort();
        ++replies;
    }
    bool allowDesktopWorkspace() const override { return desktop; }

    bool desktop = false;
    std::size_t nonEmpty = 0;
    std::size_t replies = 0;

private:
    std::deque<std::string> lines_;
};

struct Fixture {
    Fixture() {
        EngineServices services;
        services.client = std::make_shared<MemoryHTTPClient>();
        services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
        services.scratchRoot = std::filesystem::temp_directory_path() / "tavro-fuzz-scratch";
        services.sleeper = std::make_shared<NoSleeper>();
        services.pageExtractor = std::make_shared<MissingPageExtractor>();
        services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
        engine = std::make_unique<Engine>(std::move(services));
    }
    std::unique_ptr<Engine> engine;
    ManualScheduler scheduler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (size == 0) return 0;
    JobQueueOptions options;
    options.outputDirectory = std::filesystem::temp_directory_path();
    const auto queue = JobQueue::create(*fixture.engine, fixture.scheduler, options);
    JobIPCServerOptions serverOptions;
    serverOptions.maxMessagesPerConnection = 16;
    serverOptions.maxTrackedJobs = 4;
    serverOptions.maxUnfinishedJobs = 2;
    JobIPCServer server(queue, nullptr, serverOptions);

    // The first byte picks the connection type.
    FuzzConnection connection(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    connection.desktop = (data[0] & 1) != 0;
    server.serve(connection);

    if (connection.replies < std::min<std::size_t>(connection.nonEmpty, 17)) std::abort();
    if (queue->list().size() > 4) std::abort();
    return 0;
}
