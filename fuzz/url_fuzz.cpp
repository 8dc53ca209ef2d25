// Parses, writes back, reparses and resolves arbitrary text. Any difference
// between a URL and the reading of its own text is a bug.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/util/url.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

const tavro::Url& fixedBase() {
    static const tavro::Url base = *tavro::Url::parse("https://user:pw@cdn.example.test:8443/a/b/c/index.m3u8?x=1#f");
    return base;
}

void checkResolved(const tavro::Url& base, const std::optional<tavro::Url>& resolved) {
    if (!resolved) return;
    require(resolved->isAbsolute());
    const std::string text = resolved->toString();
    const auto reparsed = tavro::Url::parse(text);
    require(reparsed.has_value());
    require(reparsed->toString() == text);
    // A resolved URL resolves to itself.
    require(base.resolve(text) == resolved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto url = tavro::Url::parse(input)) {
        const std::string text = url->toString();
        const auto reparsed = tavro::Url::parse(text);
        require(reparsed == url);
        require(reparsed->toString() == text);

        (void)url->effectivePort();
        (void)url->lowercasedHost();
        (void)url->lastPathSegment();
        (void)url->decodedPath();

        const auto items = url->queryItems();
        tavro::Url rewritten = *url;
        rewritten.setQueryItems(items);
        require(rewritten.queryItems() == items);
        require(tavro::Url::parse(rewritten.toString()) == rewritten);

        tavro::Url fresh = *url;
        fresh.query.reset();
        fresh.setQueryItems(items);
        require(fresh.queryItems() == items);
        require(tavro::Url::parse(fresh.toString()) == fresh);

        if (url->isAbsolute()) checkResolved(*url, url->resolve("../x/./y?z#w"));
    }

    checkResolved(fixedBase(), fixedBase().resolve(input));

    require(tavro::percentDecode(tavro::percentEncode(input)) == input);
    require(tavro::percentDecode(tavro::percentEncode(input, "/?&=+:@")) == input);
    return 0;
}
