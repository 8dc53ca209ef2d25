// Builds request headers from arbitrary captured source fields. Whatever the
// browser sent, no header may carry a line break or NUL, and every name must
// be a token: nothing can add a header or a request of its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/request_headers.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

// Fields are separated by 0xFF, which UTF-8 text never holds.
std::vector<std::string> fields(std::string_view input) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() < 12) {
        const auto at = input.find('\xff', start);
        out.emplace_back(input.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    out.resize(12);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = fields(std::string_view(reinterpret_cast<const char*>(data), size));
    tavro::Source source;
    source.url = f[0];
    source.referrer = f[1];
    source.userAgent = f[2];
    source.cookie = f[3];
    for (std::size_t i = 4; i + 1 < f.size(); i += 2) source.extraHeaders[f[i]] = f[i + 1];

    std::vector<tavro::HTTPHeaders> built{tavro::HeaderBuilder::headers(source)};
    if (const auto url = tavro::Url::parse(f[11])) built.push_back(tavro::HeaderBuilder::headers(source, *url));
    for (const auto& headers : built) {
        for (const auto& [name, value] : headers) {
            require(tavro::isValidHeaderName(name));
            require(tavro::isValidHeaderValue(value));
            const std::string lower = tavro::ascii::lowercased(name);
            require(name == "Cookie" || name == "Referer" || name == "User-Agent" || lower == "origin" ||
                    lower == "authorization");
        }
    }
    return 0;
}
