/*
 * Builds each public https address from the one compiled-in host. The first request for an address
 * parses it through onHost and keeps it in a function-local static; later requests return a
 * reference to that same object.
 */
#include "core/update/public_urls.h"

#include <cstdio>
#include <exception>

#include "core/update/build_constants.h"

namespace tavro {

Url PublicURLs::onHost(std::string_view host, std::string_view path) {
    // Nothing is put between host and path, so `path` must begin with "/"; without it the path
    // text would run on into the host name.
    auto url = Url::parse("https://" + std::string(host) + std::string(path));
    if (!url) {
        std::fputs("tavro: the public host compiled into this build is not a host name\n", stderr);
        std::terminate();
    }
    return std::move(*url);
}

std::string_view PublicURLs::host() { return BuildInfo::publicHost(); }

const std::string& PublicURLs::origin() {
    static const std::string value = "https://" + std::string(host());
    return value;
}

const Url& PublicURLs::install() {
    static const Url url = onHost(host(), "/install.html");
    return url;
}

const Url& PublicURLs::privacy() {
    static const Url url = onHost(host(), "/privacy.html");
    return url;
}

const Url& PublicURLs::appFeed() {
    static const Url url = onHost(host(), "/app/latest.json");
    return url;
}

const Url& PublicURLs::activeAppFeed() {
    static const Url url = appFeed();
    return url;
}

const Url& PublicURLs::helperManifest() {
    static const Url url = onHost(host(), "/helpers/latest.json");
    return url;
}

}  // namespace tavro
