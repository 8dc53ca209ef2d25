// Reads arbitrary Retry-After values: numbers, the three HTTP date forms and
// garbage. Every answer must be a finite, non-negative wait, and the capped
// delay never more than the cap.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/http/http_date.h"
#include "core/http/retry_policy.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    using namespace std::chrono;
    const auto now = sys_days(year{2026} / 12 / 14) + hours(6);

    const auto wait = tavro::RetryPolicy::retryAfterSeconds({{"Retry-After", value}}, now);
    if (wait) require(std::isfinite(*wait) && *wait >= 0);
    const double delay = tavro::RetryPolicy::delay(3, {{"retry-after", value}}, now);
    require(std::isfinite(delay) && delay >= 0 && delay <= tavro::RetryPolicy::maxDelaySeconds);

    if (const auto date = tavro::parseHTTPDate(value, now)) {
        // Every form names a second between year 1 and 9999.
        const auto day = year_month_day(floor<days>(*date));
        require(day.ok());
        require(int(day.year()) >= 0 && int(day.year()) <= 9999);
    }
    return 0;
}
