#pragma once
// The text form of the browsers' native-messaging host manifests: one JSON
// object with its keys sorted, each member on its own line indented by two
// spaces, " : " between a key and its value, array elements on their own
// lines, every "/" inside a string written as "\/", and no newline at the
// end. Manifests written by earlier releases have exactly this form, so an
// unchanged manifest is rewritten byte for byte the same.

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tavro {

namespace ManifestJsonText {
// A member's value: a string or an array of strings.
using Value = std::variant<std::string, std::vector<std::string>>;

// The object's text. Every string must be valid UTF-8 (std::invalid_argument
// otherwise); callers check their inputs first.
std::string write(const std::map<std::string, Value>& members);
}  // namespace ManifestJsonText

}  // namespace tavro
