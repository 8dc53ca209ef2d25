#pragma once
// The value rules shared by the protocol's schemas (commands, capture jobs,
// workspace edits, authentication messages). Each rule takes a value (null
// pointer for an absent key, which no rule accepts) and the path to report,
// and throws IPCSchemaError::invalidField(path) when the value breaks it.
//
// JSON values as the rules see them: a Boolean is never a number; an integer
// is a number written without a fraction or an exponent ("2.0" is not one);
// null is a value of its own that a rule for a string, object or number
// refuses. A control character is U+0000 to U+001F or U+007F; sizes are
// UTF-8 bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavro::SchemaRules {

using Names = std::span<const std::string_view>;

[[noreturn]] void refuse(std::string path);

// The member under `key`, or null when the object has none.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// Predicates on text.
bool hasControl(std::string_view text);
bool hasControlOtherThanTab(std::string_view text);
bool containsName(Names names, std::string_view name);
// 1 to `limit` bytes of ASCII letters, digits, ".", "_", ":" and "-".
bool isIdentifier(std::string_view text, std::size_t limit);
// 1 to 64 bytes of ASCII letters, digits, ".", "_" and "-"; not "." and
// without "..".
bool isJobIdentifier(std::string_view text);
// A job identifier, or "file:" and at least one more character without any
// control or format character (Unicode Cc, Cf), within 64 bytes.
bool isLibraryJobIdentifier(std::string_view text);
// An http or https URL (scheme in any letter case) with a host and without
// user name or password, within 8192 bytes and without control characters.
bool isWebURL(std::string_view text);
// Exactly 36 bytes: hexadecimal digits of either case in 8-4-4-4-12 groups.
bool isWorkspaceUUID(std::string_view text);
// A number written without fraction or exponent.
bool isInteger(const nlohmann::json& value);
// The value of an integer; one too large for 64 bits reads as INT64_MAX.
std::int64_t integerValue(const nlohmann::json& value);

// The protocol metadata of a command message: "protocolVersion" absent means
// 1, else an integer of at least 1 (IPCProtocolError invalidProtocolVersion)
// and at most 2 (unsupportedProtocolVersion carrying it); "requestId" when
// present an identifier of at most 128 bytes (invalidRequestId, JSON null
// included), required under version 2 (missingRequestId).
struct ProtocolMetadata {
    std::int64_t version = 1;
    std::optional<std::string> requestId;
};
ProtocolMetadata protocolMetadata(const nlohmann::json& message);

// Value rules.
const std::string& identifier(const nlohmann::json* value, std::string_view path, std::size_t limit);
const std::string& oneOf(const nlohmann::json* value, std::string_view path, Names members);
const std::string& jobIdentifier(const nlohmann::json* value, std::string_view path);
const std::string& libraryJobIdentifier(const nlohmann::json* value, std::string_view path);
const std::string& url(const nlohmann::json* value, std::string_view path, bool allowEmpty);
const std::string& string(const nlohmann::json* value, std::string_view path, std::size_t limit, bool allowEmpty,
                          bool allowTab);
std::int64_t integer(const nlohmann::json* value, std::string_view path, std::int64_t minimum,
                     std::int64_t maximum);
const std::string& workspaceUUID(const nlohmann::json* value, std::string_view path);
bool boolean(const nlohmann::json* value, std::string_view path);

// The key allow-list: refuses an object with a key outside `allowed` (and
// `alsoAllowed`), naming the context, a full stop and the first such key in
// ascending order of Unicode scalars, so several unknown keys always report
// the same one.
void only(const nlohmann::json& object, Names allowed, std::string_view context, Names alsoAllowed = {});

}  // namespace tavro::SchemaRules
