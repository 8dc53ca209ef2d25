// Resolves arbitrary references against arbitrary bases with the shortcut
// for plain names and with the full rule: both must give the same text, or
// both the same error. The first line of the input is the base, the rest
// the reference; a base that does not parse is replaced by a fixed one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/hls/hls_parser.h"
#include "core/hls/reference_resolver.h"
#include "core/model/engine_error.h"
#include "core/util/url.h"

namespace {

// The resolved text, or the error's message after a "!" (never the start of
// a URL's text).
std::string outcome(const auto& resolve) {
    try {
        return resolve();
    } catch (const tavro::EngineError& error) {
        return "!" + error.message();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view baseText = input.substr(0, newline);
    const std::string_view reference = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    std::optional<Url> base = Url::parse(baseText);
    if (!base) base = Url::parse("https://user:pw@fuzz.example:8443/a/b/index.m3u8?q=1#f");
    ReferenceResolver resolver(*base);
    const std::string expected = outcome([&] { return HlsParser::resolve(reference, *base).toString(); });
    // Twice: the second answer may come from the resolver's memory.
    for (int round = 0; round < 2; ++round) {
        if (outcome([&] { return resolver.resolve(reference).str(); }) != expected) __builtin_trap();
    }
    return 0;
}
