/*
 * Holds the rule for reading a stored setting as a Boolean and a map-backed store for settings.
 * Values keep the type they were stored with; conversion happens only when defaultsValueReadsTrue
 * is asked.
 */
#include "core/update/user_defaults_store.h"

#include <charconv>

#include "core/util/text.h"

namespace tavro {

bool defaultsValueReadsTrue(const DefaultsValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer != 0;
    if (const auto* number = std::get_if<double>(&value)) return *number != 0.0;
    const std::string lowered = text::lowercased(text::trimmed(std::get<std::string>(value)));
    if (lowered == "true" || lowered == "yes") return true;
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(lowered.data(), lowered.data() + lowered.size(), parsed);
    // The whole text must be an integer: "2" and "-1" read true, while "0", "1.5" and a number too
    // large for 64 bits read false.
    return error == std::errc() && end == lowered.data() + lowered.size() && parsed != 0;
}

std::optional<DefaultsValue> InMemoryUserDefaults::value(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void InMemoryUserDefaults::setValue(std::string_view key, const DefaultsValue& value) {
    // Replaces an earlier value under the key, even one of another type.
    values_.insert_or_assign(std::string(key), value);
}

}  // namespace tavro
