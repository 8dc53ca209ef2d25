#include "core/protocol/message_error.h"

#include <cstdio>

namespace tavro {
namespace {

// A quoted literal as the printed form shows text: quotes, apostrophes and
// backslashes escaped, control characters as \u{hex}, everything else as it is.
std::string quotedLiteral(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string_view caseName(MessageError::Case c) {
    switch (c) {
        case MessageError::Case::unknownType: return "unknownType";
        case MessageError::Case::missingField: return "missingField";
    }
    return "unknownType";
}

MessageError::MessageError(Case kind, std::string value)
    : kind_(kind), value_(std::move(value)),
      printed_(std::string(caseName(kind_)) + "(" + quotedLiteral(value_) + ")") {}

}  // namespace tavro
