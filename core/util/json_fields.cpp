#include "core/util/json_fields.h"

#include <string>

namespace tavro {
namespace {

// The parser itself does not recurse, but copying, comparing and writing a
// document do, one stack frame per level: outside text nested deeper than
// any record of the system is refused before it can exhaust the stack.
constexpr std::size_t kMaxJsonDepth = 512;

bool nestsTooDeeply(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string_view caseName(JsonDecodeError::Case c) {
    using Case = JsonDecodeError::Case;
    switch (c) {
        case Case::malformed: return "malformed";
        case Case::keyNotFound: return "keyNotFound";
        case Case::valueNotFound: return "valueNotFound";
        case Case::typeMismatch: return "typeMismatch";
        case Case::dataCorrupted: return "dataCorrupted";
    }
    return "dataCorrupted";
}

JsonDecodeError::JsonDecodeError(Case kind, std::string key, std::string detail)
    : kind_(kind), key_(std::move(key)), detail_(std::move(detail)) {
    description_ = key_.empty() ? detail_ : "\"" + key_ + "\": " + detail_;
}

std::string JsonDecodeError::code() const { return std::string(caseName(kind_)); }

std::string JsonDecodeError::userMessage() const {
    switch (kind_) {
        case Case::keyNotFound:
        case Case::valueNotFound:
            return "The data couldn’t be read because it is missing.";
        case Case::malformed:
        case Case::typeMismatch:
        case Case::dataCorrupted:
            break;
    }
    return "The data couldn’t be read because it isn’t in the correct format.";
}

Json parseJson(std::string_view text) {
    using Case = JsonDecodeError::Case;
    if (nestsTooDeeply(text)) throw JsonDecodeError(Case::malformed, {}, "malformed JSON: nested too deeply");
    // The parser takes a NUL byte for the end of the text and ignores all
    // after it, so "[]\0junk" would read as "[]". No JSON text holds a raw
    // NUL (inside a string it must be escaped), so one is refused outright.
    if (text.find('\0') != std::string_view::npos)
        throw JsonDecodeError(Case::malformed, {}, "malformed JSON: a NUL byte in the text");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        // Not only syntax errors: a number too large to read ("1e999") is an
        // out_of_range, and it must fail the decode like any other bad input.
        throw JsonDecodeError(Case::malformed, {}, std::string("malformed JSON: ") + error.what());
    }
}

void forEachJsonMember(std::string_view text, std::string_view what,
                       const std::function<void(std::string key, Json value)>& take) {
    using Case = JsonDecodeError::Case;
    using Event = Json::parse_event_t;
    if (nestsTooDeeply(text)) throw JsonDecodeError(Case::malformed, {}, "malformed JSON: nested too deeply");
    if (text.find('\0') != std::string_view::npos)
        throw JsonDecodeError(Case::malformed, {}, "malformed JSON: a NUL byte in the text");
    bool object = false;
    std::string key;
    // Depth 1 is a member of the top level: its value is handed over and
    // dropped from the document at once. Anything under a top level that is
    // not an object is dropped unread.
    const Json::parser_callback_t each = [&](int depth, Event event, Json& parsed) {
        if (depth == 0) {
            if (event == Event::object_start) object = true;
            return true;
        }
        if (!object) return false;
        if (depth != 1) return true;
        switch (event) {
            case Event::key:
                key = parsed.get<std::string>();
                return true;
            case Event::object_end:
            case Event::array_end:
            case Event::value:
                take(std::move(key), std::move(parsed));
                return false;
            case Event::object_start:
            case Event::array_start:
                return true;
        }
        return true;
    };
    try {
        // What is left of the document: the top level with its members dropped.
        const Json rest = Json::parse(text.begin(), text.end(), each);
    } catch (const Json::exception& error) {
        throw JsonDecodeError(Case::malformed, {}, std::string("malformed JSON: ") + error.what());
    }
    if (!object) throw JsonDecodeError(Case::typeMismatch, std::string(what), "expected a JSON object");
}

void requireObject(const Json& value, std::string_view what) {
    if (!value.is_object())
        throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, std::string(what), "expected a JSON object");
}

std::string canonicalJson(const Json& value) {
    // Text that is not valid UTF-8 cannot come from a decoded document; where
    // a caller built it from raw bytes it is digested as U+FFFD rather than
    // failing the whole record.
    const std::string compact = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(compact.size() + compact.size() / 16);
    // The writer escapes every quote and backslash inside a string, so a
    // quote preceded by a lone backslash never ends one.
    bool inString = false;
    bool escaped = false;
    for (const char c : compact) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            } else if (c == '/') {
                out += '\\';
            }
        } else if (c == '"') {
            inString = true;
        }
        out += c;
    }
    return out;
}

namespace jsonfields {

void failCorrupted(std::string_view key, std::string_view problem) {
    detail::fail(JsonDecodeError::Case::dataCorrupted, key, problem);
}

namespace detail {

void fail(JsonDecodeError::Case kind, std::string_view key, std::string_view problem) {
    throw JsonDecodeError(kind, std::string(key), std::string(problem));
}

}  // namespace detail
}  // namespace jsonfields
}  // namespace tavro
