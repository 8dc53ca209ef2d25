// Fetches a file as consecutive ranges over the production HTTP client, one
// request after another on the client's reused connection, as a
// one-connection download asks for its chunks:
//   in-place: each 206 body is streamed into DESTINATION at its offset;
//   memory:   each body is held in memory, then written to standard output.
// With a RATE (bytes per second), a download's limiters govern the
// requests as in the fetch paths: a job limiter under a global one, each
// request sized by the limit (a quarter second of bytes, at most
// RANGE-BYTES) and its bytes reserved before it is sent.
// The benchmarks start it exactly the way they start curl asking for the
// same bytes, so start-up and writing count alike on both sides.
//
// Usage: fetch_ranges in-place URL TOTAL-BYTES RANGE-BYTES DESTINATION
//        fetch_ranges memory URL TOTAL-BYTES RANGE-BYTES [RATE]

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/http/bandwidth_limiter.h"
#include "core/http/system_http_client.h"
#include "bench/programs/own_peak.h"

namespace {

void writeOut(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write standard output");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "in-place" && argc == 6) || (mode == "memory" && (argc == 5 || argc == 6)))) {
        std::fprintf(stderr,
                     "usage: fetch_ranges in-place URL TOTAL-BYTES RANGE-BYTES DESTINATION\n"
                     "       fetch_ranges memory URL TOTAL-BYTES RANGE-BYTES [RATE]\n");
        return 2;
    }
    try {
        const auto url = tavro::Url::parse(argv[2]);
        if (!url) throw std::runtime_error("invalid URL");
        const std::int64_t total = std::stoll(argv[3]);
        const std::int64_t rangeBytes = std::stoll(argv[4]);
        tavro::SystemHTTPClient client(tavro::HTTPSessionConfiguration{},
                                       [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        std::optional<tavro::SystemHTTPClient> inPlace;
        std::optional<std::int64_t> rate;
        if (mode == "in-place") {
            const std::string destination = argv[5];
            inPlace.emplace(client.streaming({.file = destination + ".whole", .rangeFile = destination}));
        } else if (argc == 6) {
            rate = std::stoll(argv[5]);
        }
        const auto global = std::make_shared<tavro::BandwidthLimiter>(rate);
        tavro::BandwidthLimiter job(std::nullopt, global, true);
        for (std::int64_t offset = 0, length = 0; offset < total; offset += length) {
            length = std::min(job.recommendedRequestBytes(rangeBytes), total - offset);
            job.acquire(length, {});
            const tavro::HTTPRequest request{.url = *url, .range = tavro::HlsByteRange{length, offset}};
            const tavro::HTTPResponse answer = inPlace ? inPlace->data(request, {}) : client.data(request, {});
            const std::int64_t received =
                inPlace ? answer.streamedBodyBytes.value_or(-1) : static_cast<std::int64_t>(answer.data.size());
            if (answer.status != 206 || received != length) {
                throw std::runtime_error("range at " + std::to_string(offset) + " answered HTTP " +
                                         std::to_string(answer.status) + " with " + std::to_string(received) +
                                         " bytes");
            }
            if (!inPlace) writeOut(answer.data);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fetch_ranges: %s\n", error.what());
        return 1;
    }
}
