/*
 * Checks single values of incoming protocol messages and hands them back typed. Callers look a key
 * up with member and pass the resulting pointer to a value rule, which tests it with the
 * predicates and either returns the value or throws through refuse. Strings come back as
 * references into the caller's JSON, so that document must outlive them and stay unchanged while
 * they are used. protocolMetadata stands apart: it reads the version and request id and reports
 * failures as IPCProtocolError instead of a field path.
 */
#include "core/protocol/schema_rules.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_protocol.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro::SchemaRules {
namespace {

using Json = nlohmann::json;

// Plain range checks keep the answer independent of the locale, and bytes of multi-byte UTF-8
// characters fall outside all three ranges.
bool isAsciiAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Null stands for both an absent key and a value of another type, so the string rules cover the
// two with one check.
const std::string* stringValue(const Json* value) {
    if (value == nullptr || !value->is_string()) return nullptr;
    return &value->get_ref<const std::string&>();
}

}  // namespace

// Never returns, which is why the rules may dereference their pointer right after a failed check
// has called it.
void refuse(std::string path) { throw IPCSchemaError::invalidField(std::move(path)); }

// A key holding JSON null gives a non-null pointer, so it stays distinct from an absent key. The
// pointer refers into the object.
const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool hasControl(std::string_view text) {
    // Bytes below 0x80 never occur inside a multi-byte UTF-8 sequence.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool hasControlOtherThanTab(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
    });
}

bool containsName(Names names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The limit counts bytes and is inclusive. Colons are accepted here but not in isJobIdentifier.
bool isIdentifier(std::string_view text, std::size_t limit) {
    if (text.empty() || text.size() > limit) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return isAsciiAlphanumeric(c) || c == '.' || c == '_' || c == ':' || c == '-';
    });
}

bool isJobIdentifier(std::string_view text) {
    if (text.empty() || text.size() > TavroIPCProtocol::maxJobIdBytes) return false;
    // "a.b" passes while "a..b" does not. As "/" is outside the allowed set too, an identifier
    // cannot act as a current or parent directory step.
    if (text == "." || text.find("..") != std::string_view::npos) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isAsciiAlphanumeric(c) || c == '.' || c == '_' || c == '-'; });
}

bool isLibraryJobIdentifier(std::string_view text) {
    // The size limit covers the prefix as well: of 64 bytes, 59 remain after "file:".
    if (text.empty() || text.size() > TavroIPCProtocol::maxJobIdBytes || hasControl(text)) return false;
    constexpr std::string_view prefix = "file:";
    // The prefix is case-sensitive. "File:x" falls through to isJobIdentifier, which refuses it
    // for the colon.
    if (!text.starts_with(prefix)) return isJobIdentifier(text);
    const std::string_view rest = text.substr(prefix.size());
    if (rest.empty()) return false;
    // Format characters such as U+200E take several bytes in UTF-8, so the byte-wise hasControl
    // cannot see them; the text is decoded first.
    const std::u32string scalars = text::scalars(rest);
    return std::none_of(scalars.begin(), scalars.end(), [](char32_t c) { return text::isControlOrFormat(c); });
}

bool isWebURL(std::string_view text) {
    // Length and control characters are checked on the raw text, before the parser sees it.
    if (text.empty() || text.size() > TavroIPCProtocol::maxURLBytes || hasControl(text)) return false;
    const auto parsed = Url::parse(text);
    if (!parsed) return false;
    const std::string scheme = parsed->lowercasedScheme();
    if (scheme != "http" && scheme != "https") return false;
    if (!parsed->host || parsed->host->empty()) return false;
    // An empty user name ("https://@host/") is user information all the same.
    if (parsed->user || parsed->password) return false;
    return !parsed->toString().empty();
}

bool isWorkspaceUUID(std::string_view text) {
    if (text.size() != TavroIPCProtocol::workspaceUUIDBytes) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The hyphens follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23, leaving 12
        // digits up to byte 36. Version and variant digits are not examined.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

// True for signed and unsigned storage alike. The parser stores integers beyond the 64-bit range
// as floating point, so those are not integers here.
bool isInteger(const Json& value) { return value.is_number_integer(); }

// Expects a value that passed isInteger. Clamping keeps 9223372036854775808 positive as INT64_MAX,
// so protocolMetadata calls such a version unsupported; a wrapped negative would be reported as
// invalid.
std::int64_t integerValue(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return n > largest ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(n);
    }
    return value.get<std::int64_t>();
}

// The version is settled first because it decides whether a request id is required, so a bad
// version is reported ahead of a bad id. A message with neither key yields version 1 and no id.
ProtocolMetadata protocolMetadata(const Json& message) {
    ProtocolMetadata metadata;
    if (const Json* version = member(message, "protocolVersion")) {
        if (!isInteger(*version)) throw IPCProtocolError::invalidProtocolVersion();
        const std::int64_t n = integerValue(*version);
        if (n < TavroIPCProtocol::minimumVersion) throw IPCProtocolError::invalidProtocolVersion();
        if (n > TavroIPCProtocol::currentVersion) throw IPCProtocolError::unsupportedProtocolVersion(n);
        metadata.version = n;
    }
    if (const Json* requestId = member(message, "requestId")) {
        // JSON null reaches this branch because the key exists, and so counts as an invalid id,
        // not a missing one.
        const std::string* text = stringValue(requestId);
        if (text == nullptr || !isIdentifier(*text, TavroIPCProtocol::maxRequestIdBytes)) {
            throw IPCProtocolError::invalidRequestId();
        }
        metadata.requestId = *text;
    } else if (metadata.version >= 2) {
        throw IPCProtocolError::missingRequestId();
    }
    return metadata;
}

const std::string& identifier(const Json* value, std::string_view path, std::size_t limit) {
    const std::string* text = stringValue(value);
    if (text == nullptr || !isIdentifier(*text, limit)) refuse(std::string(path));
    return *text;
}

const std::string& oneOf(const Json* value, std::string_view path, Names members) {
    const std::string* text = stringValue(value);
    if (text == nullptr || text->empty() || text->size() > TavroIPCProtocol::maxTypeBytes || hasControl(*text) ||
        !containsName(members, *text)) {
        refuse(std::string(path));
    }
    return *text;
}

const std::string& jobIdentifier(const Json* value, std::string_view path) {
    const std::string* text = stringValue(value);
    if (text == nullptr || !isJobIdentifier(*text)) refuse(std::string(path));
    return *text;
}

const std::string& libraryJobIdentifier(const Json* value, std::string_view path) {
    const std::string* text = stringValue(value);
    if (text == nullptr || !isLibraryJobIdentifier(*text)) refuse(std::string(path));
    return *text;
}

const std::string& url(const Json* value, std::string_view path, bool allowEmpty) {
    const std::string* text = stringValue(value);
    if (text == nullptr) refuse(std::string(path));
    // Empty text is decided by allowEmpty alone, since isWebURL would refuse it; other text must
    // be a web URL whatever the flag says.
    if (text->empty() ? !allowEmpty : !isWebURL(*text)) refuse(std::string(path));
    return *text;
}

// A string of exactly `limit` bytes passes. allowTab admits the tab only; line breaks are refused
// in both modes.
const std::string& string(const Json* value, std::string_view path, std::size_t limit, bool allowEmpty,
                          bool allowTab) {
    const std::string* text = stringValue(value);
    if (text == nullptr || text->size() > limit || (text->empty() && !allowEmpty) ||
        (allowTab ? hasControlOtherThanTab(*text) : hasControl(*text))) {
        refuse(std::string(path));
    }
    return *text;
}

std::int64_t integer(const Json* value, std::string_view path, std::int64_t minimum, std::int64_t maximum) {
    if (value == nullptr || !isInteger(*value)) refuse(std::string(path));
    // Must come before the signed read below: 2^63 would turn into INT64_MIN and could pass a
    // range with a low minimum. Unlike integerValue, this rule refuses such a number instead of
    // clamping it.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        refuse(std::string(path));
    }
    const auto n = value->get<std::int64_t>();
    // Both bounds are inclusive.
    if (n < minimum || n > maximum) refuse(std::string(path));
    return n;
}

const std::string& workspaceUUID(const Json* value, std::string_view path) {
    const std::string* text = stringValue(value);
    if (text == nullptr || !isWorkspaceUUID(*text)) refuse(std::string(path));
    return *text;
}

bool boolean(const Json* value, std::string_view path) {
    if (value == nullptr || !value->is_boolean()) refuse(std::string(path));
    return value->get<bool>();
}

// Checks only for surplus keys; a missing one is caught when its value rule receives null. An
// empty object passes. With context "job" and unknown keys "zeta" and "alpha", the path is
// "job.alpha".
void only(const Json& object, Names allowed, std::string_view context, Names alsoAllowed) {
    // Object keys are kept in byte order, which for UTF-8 is the order of
    // Unicode scalars: the first unknown key met is the smallest.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (containsName(allowed, key) || containsName(alsoAllowed, key)) continue;
        std::string path(context);
        path += '.';
        path += key;
        refuse(std::move(path));
    }
}

}  // namespace tavro::SchemaRules
