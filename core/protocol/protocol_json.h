#pragma once
// The one JSON reader of the local protocol. Every message (a line, a browser
// payload, an authenticated request's payload) is parsed by it exactly once,
// so every component sees the same object.
//
// It refuses what no message of the protocol can hold, while parsing, before
// anything is built from it: a key written twice in one object (two readers
// could take different values), nesting deeper than any request, containers
// with more entries than any request and over-long keys. Strings are bounded
// by the message bound, which the caller checks on the raw bytes first; the
// command schema bounds each field.

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

namespace ProtocolJsonLimits {
// The deepest request (an edit's job target) nests 4 levels.
inline constexpr std::size_t maxDepth = 16;
// The longest list of any request has 512 entries.
inline constexpr std::size_t maxArrayElements = 1024;
// The largest object of any request, the extra headers, has 64 entries.
inline constexpr std::size_t maxObjectMembers = 256;
// Longer than any key the schemas allow, so the schemas still name the key.
inline constexpr std::size_t maxKeyBytes = 1024;
}  // namespace ProtocolJsonLimits

// Throws IPCProtocolError malformedJSON for text that is not one JSON value
// (trailing bytes, invalid UTF-8 and syntax errors included) and for every
// refusal above. The top level may be any value; callers check for an object.
nlohmann::json parseProtocolJson(std::string_view text);

}  // namespace tavro
