#include "core/http/retry_policy.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <random>

#include "core/http/http_date.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// strtod follows the process locale's decimal point; reading under the C
// numeric locale keeps "2.5" two and a half seconds wherever the program runs.
std::optional<double> parseDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr)) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(text.c_str(), &end, c);
    freelocale(c);
    if (end != text.c_str() + text.size()) return std::nullopt;
    // Overflow gives an infinity, which the caller refuses anyway.
    return value;
}

double uniformBetween(double low, double high) {
    std::random_device device;
    const std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) | device();
    // 53 random bits over 2^53 - 1 reach both ends of the interval.
    const double unit = static_cast<double>(bits >> 11) / static_cast<double>((std::uint64_t{1} << 53) - 1);
    return low + (high - low) * unit;
}

}  // namespace

std::optional<std::string> RetryPolicy::headerValue(const HTTPHeaders& headers, std::string_view name) {
    return tavro::headerValue(headers, name);
}

bool RetryPolicy::isRetryableStatus(std::int64_t status) { return status == 429 || (status >= 500 && status <= 599); }

std::optional<double> RetryPolicy::retryAfterSeconds(const HTTPHeaders& headers,
                                                     std::chrono::system_clock::time_point now) {
    const auto raw = headerValue(headers, "Retry-After");
    if (!raw) return std::nullopt;
    const std::string value = text::trimmed(*raw);
    if (value.empty()) return std::nullopt;
    if (const auto number = parseDouble(value)) {
        if (std::isfinite(*number) && *number >= 0) return *number;
        return std::nullopt;
    }
    const auto date = parseHTTPDate(value, now);
    if (!date) return std::nullopt;
    if (*date <= now) return 0.0;
    using Seconds = std::chrono::duration<double>;
    std::chrono::system_clock::rep difference = 0;
    // The clock's last instant (a date past its years) minus a `now` before
    // 1970 does not fit the clock's unit; then the seconds are subtracted as
    // doubles, which loses only precision nobody waits for.
    if (__builtin_sub_overflow(date->time_since_epoch().count(), now.time_since_epoch().count(), &difference)) {
        return Seconds(date->time_since_epoch()).count() - Seconds(now.time_since_epoch()).count();
    }
    return Seconds(std::chrono::system_clock::duration(difference)).count();
}

double RetryPolicy::delay(int attempt, const HTTPHeaders& headers, std::chrono::system_clock::time_point now) {
    if (const auto server = retryAfterSeconds(headers, now)) return std::min(*server, maxDelaySeconds);
    const int exponent = std::clamp(attempt, 0, 32);
    const double backoff = std::min(baseDelaySeconds * std::ldexp(1.0, exponent), maxDelaySeconds);
    return uniformBetween(jitterFloor * backoff, backoff);
}

}  // namespace tavro
