/*
 * Builds the JSON text by hand, because the exact bytes matter as well as the meaning. write lays
 * out the members in the map's key order and passes every key and string through appendString,
 * which quotes and escapes it.
 */
#include "core/update/manifest_json_text.h"

#include <cstdio>
#include <stdexcept>

#include "core/util/text.h"

namespace tavro {
namespace {

// The value is checked as a whole before its first byte is appended.
void appendString(std::string& out, const std::string& value) {
    if (!text::isValidUtf8(value)) throw std::invalid_argument("manifest text is not valid UTF-8");
    out += '"';
    for (const char ch : value) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
        // characters; as unsigned they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string ManifestJsonText::write(const std::map<std::string, Value>& members) {
    if (members.empty()) return "{\n\n}";
    std::string out = "{\n";
    bool firstMember = true;
    for (const auto& [key, value] : members) {
        if (!firstMember) out += ",\n";
        firstMember = false;
        out += "  ";
        appendString(out, key);
        out += " : ";
        if (const auto* single = std::get_if<std::string>(&value)) {
            appendString(out, *single);
            continue;
        }
        const auto& items = std::get<std::vector<std::string>>(value);
        out += "[\n";
        // An empty array keeps a blank line between its brackets.
        if (items.empty()) out += "\n";
        for (std::size_t i = 0; i < items.size(); ++i) {
            out += "    ";
            appendString(out, items[i]);
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

}  // namespace tavro
