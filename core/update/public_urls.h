#pragma once
// The maker's public endpoints: two pages the user opens and the two signed
// documents of the update service, all on one https origin whose host is a
// build constant. Every other part of the system takes these URLs from here.

#include <string>
#include <string_view>

#include "core/util/url.h"

namespace tavro {

namespace PublicURLs {
std::string_view host();
// "https://" + host.
const std::string& origin();
const Url& install();        // origin + "/install.html"
const Url& privacy();        // origin + "/privacy.html"
const Url& appFeed();        // origin + "/app/latest.json"
const Url& activeAppFeed();  // the release feed the running build checks: appFeed
const Url& helperManifest(); // origin + "/helpers/latest.json"

// The URL of `path` on the origin of `host`; a text that does not parse is
// a defect of the build and stops the program.
Url onHost(std::string_view host, std::string_view path);
}  // namespace PublicURLs

}  // namespace tavro
