// Parses, writes back, reparses and resolves arbitrary text. Any difference
// between a URL and the reading of its own text is a bug.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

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

// Credentials are scoped by the host this parser finds, while the HTTP
// library connects to the host it finds: where both accept a URL they must
// agree. The library rewrites numeric IPv4 forms ("0x7f.1"), so those are
// compared only when they are already written alike.
void checkHttpLibraryAgrees(const tavro::Url& url, const std::string& text) {
    const std::string scheme = url.lowercasedScheme();
    if (scheme != "http" && scheme != "https") return;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return;
    char* host = nullptr;
    char* port = nullptr;
    require(curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK);
    require(curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK);
    std::string libraryHost(host);
    const int libraryPort = std::atoi(port);
    curl_free(host);
    curl_free(port);
    for (char& c : libraryHost) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::string ours = url.lowercasedHost();
    const bool numeric = ours.find_first_not_of("0123456789abcdefx.:[]") == std::string::npos;
    require(libraryHost == ours || numeric);
    require(url.effectivePort() == libraryPort);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto parsed = tavro::Url::parse(input)) {
        // An internationalised host is sent in its ASCII form and shown as
        // written: both texts read back as the same host.
        require(tavro::Url::parse(parsed->displayString()) == parsed);
        auto url = parsed;
        url->displayHost.reset();
        const std::string text = url->toString();
        require(text == parsed->toString());
        const auto reparsed = tavro::Url::parse(text);
        require(reparsed == url);
        require(reparsed->toString() == text);
        checkHttpLibraryAgrees(*url, text);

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
