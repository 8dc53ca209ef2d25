#pragma once
// Whether the credentials that came with a media source (its cookie and
// Authorization) may travel with a request to another URL. Hosts are related
// only when they are the same host, the same host behind one "www", "m" or
// "mobile" label, or two hosts of one large service that spans several
// domains. There is deliberately no general subdomain rule.

#include <optional>
#include <string_view>

#include "core/util/url.h"

namespace tavro {

class RelatedHosts {
public:
    // False for a source URL that does not parse, a scheme other than http or
    // https on either side, a move from https down to http, or hosts that are
    // not related. Ports and user information play no part.
    static bool allowsCredentials(std::string_view sourceURL, const Url& requestURL);

    // Symmetric. An absent or empty host is related to nothing.
    static bool hostsRelated(std::optional<std::string_view> a, std::optional<std::string_view> b);
};

}  // namespace tavro
