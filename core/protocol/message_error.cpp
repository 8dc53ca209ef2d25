/*
 * Builds the printed form byte by byte, escaping whatever would end the quoted literal or break
 * the line.
 */
#include "core/protocol/message_error.h"

#include <cstdio>

namespace tavro {

std::string MessageError::userMessage() const {
    std::string out = kind_ == Case::unknownType ? "unknownType(\"" : "missingField(\"";
    for (const char c : value_) {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and UTF-8 text would
        // be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += "\")";
    return out;
}

}  // namespace tavro
