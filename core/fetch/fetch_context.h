#pragma once
// What every fetcher (the file downloader, its parallel ranges, the segment
// store) borrows from the download that runs it, in one order: the client
// that sends, the sleeper that waits between attempts, the limiter that paces
// the bytes, and how many attempts a request gets.

#include "core/http/bandwidth_limiter.h"
#include "core/http/http_client.h"
#include "core/runtime/sleeper.h"

namespace tavro {

struct FetchContext {
    // Borrowed: each must outlive every fetcher made with the context.
    HTTPClient& client;
    Sleeper& sleeper;
    BandwidthLimiter& limiter;
    // Below 1 is used as 1.
    int maxAttempts = 1;
};

}  // namespace tavro
