#pragma once
// Hands a job's credentials and the user's proxy setting to the extractor
// program: cookies through a private cookie file scoped to the host they came
// from, a few plain headers as arguments, and a proxy password only through
// the child's environment, never its command line.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/resolved_proxy.h"
#include "core/model/source.h"
#include "core/util/url.h"

namespace tavro::ExtractorCredentials {

// Appends "--cookies" (writing `cookieFile` when the source has cookies),
// the referrer, the user agent and an Origin header. Values holding a carriage
// return, line feed or NUL are left out. Throws the cookie file's write error
// before appending anything.
void appendAuthArgs(std::vector<std::string>& arguments, const Source& source, const Url& pageURL,
                    const std::filesystem::path& cookieFile);

// The Netscape cookie-file text for a Cookie header: one line per cookie
// and domain, scoped to the cookie URL's host (or the page's).
std::string netscapeCookieText(std::string_view cookieHeader, const Url& pageURL, const std::optional<Url>& cookieURL);

// Writes that text to `file`, replaced atomically and readable by the owner
// only. Throws the write error.
void writeNetscapeCookies(std::string_view cookieHeader, const Url& pageURL, const std::filesystem::path& file,
                          const std::optional<Url>& cookieURL);

// Applies the proxy setting to the arguments and the child's environment.
// A manual setting (or its password) that fails validation throws
// TransportError invalidProxy: the tool is never left to another proxy or
// to none.
void applyProxy(const std::optional<ResolvedProxy>& proxy, std::vector<std::string>& arguments,
                std::map<std::string, std::string>& environment);

// This process's environment as a map.
std::map<std::string, std::string> processEnvironment();

}  // namespace tavro::ExtractorCredentials
