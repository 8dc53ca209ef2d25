#pragma once
// What the in-process queue benchmarks stand on: an engine that never
// reaches the network or ffmpeg (they measure the queue, not downloads),
// and a scratch folder under $TAVRO_BENCH_DIR removed at the end.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/scripted_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/runtime/sleeper.h"

namespace tavro::bench {

inline Engine offlineEngine(const std::filesystem::path& scratch) {
    EngineServices services;
    services.client = std::make_shared<MemoryHTTPClient>();
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = scratch;
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<MissingPageExtractor>();
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    return Engine(std::move(services));
}

class BenchFolder {
public:
    explicit BenchFolder(const std::string& prefix) {
        const char* base = std::getenv("TAVRO_BENCH_DIR");
        std::string pattern = (std::filesystem::path(base ? base : ".") / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = std::filesystem::absolute(pattern).lexically_normal();
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavro::bench
