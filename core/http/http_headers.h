#pragma once
// Header maps of requests and responses, and the checks that keep a header
// from smuggling a second header or a second request onto the wire.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// Name to value. Names keep the spelling they were given; lookups that must
// ignore case go through headerValue.
using HTTPHeaders = std::map<std::string, std::string>;

// The value under exactly `name`, else under the first name equal to it
// without regard to ASCII case; absent when there is neither.
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);

// True when some name equals `name` without regard to ASCII case.
bool hasHeader(const HTTPHeaders& headers, std::string_view name);

// A field name must be a non-empty token: letters, digits and
// !#$%&'*+-.^_`|~ only.
bool isValidHeaderName(std::string_view name);

// A field value must not hold CR, LF or NUL: any of them would end the
// header line early and let the rest be read as another header.
bool isValidHeaderValue(std::string_view value);

namespace ascii {
// Header names and protocol words compare in ASCII only.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string lowercased(std::string_view text);
}  // namespace ascii

}  // namespace tavro
