// Response heads come straight from servers: feed arbitrary lines and check
// that whatever is kept is a header a request could carry back safely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/http/response_head.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tavro::ResponseHead head;
    std::size_t start = 0;
    while (start < input.size()) {
        auto end = input.find('\n', start);
        end = end == std::string_view::npos ? input.size() : end + 1;
        if (!head.feed(input.substr(start, end - start))) break;
        start = end;
    }
    if (head.status()) require(*head.status() >= 100 && *head.status() <= 999);
    for (const auto& [name, value] : head.headers()) {
        require(tavro::isValidHeaderName(name));
        require(tavro::isValidHeaderValue(value));
    }
    if (auto length = head.contentLength()) require(*length >= 0);
    return 0;
}
