#include "core/http/related_hosts.h"

#include <array>
#include <string>
#include <vector>

#include "core/http/http_headers.h"

namespace tavro {
namespace {

// Services whose pages and media live on several registrable domains. Order
// matters only for speed; the answer is the same in any order.
const std::array<std::vector<std::string_view>, 6> groups{{
    // a video service: short links, main site, privacy-mode embeds, music, media delivery
    {"youtu.be", "youtube.com", "youtube-nocookie.com", "music.youtube.com", "googlevideo.com"},
    // a social service: current and former domain
    {"x.com", "twitter.com"},
    // a photo-sharing service
    {"instagram.com"},
    // a short-video service and its short links
    {"tiktok.com", "vm.tiktok.com"},
    // a social network, its short domain and its video short links
    {"facebook.com", "fb.com", "fb.watch"},
    // a forum service and its old interface
    {"reddit.com", "old.reddit.com"},
}};

constexpr std::array<std::string_view, 3> strippedLabels{"www", "m", "mobile"};

bool isWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Drops one leading "www", "m" or "mobile" label, unless nothing would be left.
std::string stripHostPrefix(const std::string& host) {
    std::vector<std::string_view> labels;
    std::string_view rest(host);
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const auto label = rest.substr(0, dot);
        if (!label.empty()) labels.push_back(label);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (labels.empty()) return host;
    bool stripped = false;
    for (auto label : strippedLabels) stripped = stripped || labels.front() == label;
    if (!stripped) return host;
    std::string joined;
    for (std::size_t i = 1; i < labels.size(); ++i) {
        if (!joined.empty()) joined += '.';
        joined += labels[i];
    }
    return joined.empty() ? host : joined;
}

bool matchesEntry(std::string_view host, std::string_view entry) {
    if (host == entry) return true;
    return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

bool matchesGroup(std::string_view host, const std::vector<std::string_view>& group) {
    for (auto entry : group) {
        if (matchesEntry(host, entry)) return true;
    }
    return false;
}

}  // namespace

bool RelatedHosts::hostsRelated(std::optional<std::string_view> a, std::optional<std::string_view> b) {
    const std::string hostA = stripHostPrefix(ascii::lowercased(a.value_or("")));
    const std::string hostB = stripHostPrefix(ascii::lowercased(b.value_or("")));
    if (hostA.empty() || hostB.empty()) return false;
    if (hostA == hostB) return true;
    for (const auto& group : groups) {
        if (matchesGroup(hostA, group) && matchesGroup(hostB, group)) return true;
    }
    return false;
}

bool RelatedHosts::allowsCredentials(std::string_view sourceURL, const Url& requestURL) {
    const auto source = Url::parse(sourceURL);
    if (!source || !source->scheme || !requestURL.scheme) return false;
    const std::string sourceScheme = ascii::lowercased(*source->scheme);
    const std::string requestScheme = ascii::lowercased(*requestURL.scheme);
    if (!isWebScheme(sourceScheme) || !isWebScheme(requestScheme)) return false;
    if (sourceScheme == "https" && requestScheme != "https") return false;
    const auto host = [](const Url& url) -> std::optional<std::string_view> {
        if (!url.host) return std::nullopt;
        return std::string_view(*url.host);
    };
    return hostsRelated(host(*source), host(requestURL));
}

}  // namespace tavro
