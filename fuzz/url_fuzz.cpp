// Parses, writes back, reparses and resolves arbitrary text. Any difference
// between a URL and the reading of its own text is a bug.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

void checkHttpLibraryAgrees(const tavro::Url& url, const std::string& text);

std::vector<std::string_view> labelsOf(std::string_view name) {
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        const auto dot = name.find('.', start);
        labels.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return labels;
        start = dot + 1;
    }
}

// The shown host is the name the sent one stands for, label by label: an
// ASCII label shown exactly as sent (no case or width left as typed), a
// punycode label shown as non-ASCII text. A name as typed would show one
// host while another is contacted.
void checkShownHost(const tavro::Url& url) {
    if (!url.displayHost) return;
    require(url.host.has_value() && *url.displayHost != *url.host);
    const auto shown = labelsOf(*url.displayHost);
    const auto sent = labelsOf(*url.host);
    require(shown.size() == sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].starts_with("xn--")) {
            require(std::any_of(shown[i].begin(), shown[i].end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
        } else {
            require(shown[i] == sent[i]);
        }
    }
}

// A resolved URL is sent as toString() and shown as displayString(); an
// internationalised host is the one part in which they differ. Each text
// resolves back to the URL it stands for: the shown one with both forms of
// the host, the sent one with the ASCII host alone, which is also the host
// the HTTP library connects to.
void checkResolved(const tavro::Url& base, const std::optional<tavro::Url>& resolved) {
    if (!resolved) return;
    require(resolved->isAbsolute());
    checkShownHost(*resolved);
    require(base.resolve(resolved->displayString()) == resolved);
    tavro::Url sent = *resolved;
    sent.displayHost.reset();
    const std::string text = sent.toString();
    require(text == resolved->toString());
    const auto reparsed = tavro::Url::parse(text);
    require(reparsed.has_value());
    require(reparsed->toString() == text);
    require(base.resolve(text) == sent);
    checkHttpLibraryAgrees(sent, text);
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
        // the name that form stands for: both texts read back as the same
        // host.
        checkShownHost(*parsed);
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
