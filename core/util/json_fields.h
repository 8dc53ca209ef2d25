#pragma once
// Reading and writing record fields with the system's JSON rules: a missing key
// and a null read alike as absent, unknown keys are ignored, absent fields are
// left out, and types are checked strictly (3.5 is not an integer, "1" is not a
// number). Include this header from .cpp files only; record headers include
// <nlohmann/json_fwd.hpp>.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/raw_value.h"

namespace tavro {

using Json = nlohmann::json;

// A document or value that does not decode as the record it should be.
class JsonDecodeError : public std::exception {
public:
    enum class Case {
        malformed,      // not JSON text, or nested too deeply
        keyNotFound,    // a required key is missing
        valueNotFound,  // a required value is null
        typeMismatch,   // a value of another JSON type than the record's
        dataCorrupted,  // a value of the right type that the record refuses
    };

    // `key` names the key or record that failed (empty for the document as
    // a whole); `detail` says what was wrong with it.
    JsonDecodeError(Case kind, std::string key, std::string detail);

    Case kind() const { return kind_; }
    const std::string& key() const { return key_; }
    const std::string& detail() const { return detail_; }
    // The case name, e.g. "keyNotFound".
    std::string code() const;
    // The case's sentence; the key and detail are for the log.
    std::string userMessage() const;
    // The key in quotes and the detail: "\"jobId\": missing".
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case kind_;
    std::string key_;
    std::string detail_;
    std::string description_;
};

std::string_view caseName(JsonDecodeError::Case c);

// Parses JSON text; malformed text throws JsonDecodeError.
Json parseJson(std::string_view text);

// Reads JSON text whose top level is an object one member at a time: each
// member's value goes to `take` as soon as it is parsed and is not kept, so
// a document of tens of thousands of members never stands whole in memory.
// Refuses what parseJson refuses; a top level of another type throws
// typeMismatch naming `what`. A key given twice goes to `take` twice, in the
// order of the text.
void forEachJsonMember(std::string_view text, std::string_view what,
                       const std::function<void(std::string key, Json value)>& take);

// Throws JsonDecodeError unless `value` is an object; `what` names the record.
void requireObject(const Json& value, std::string_view what);

// Compact JSON with sorted keys and "/" written as "\/": the one form used
// wherever a record is hashed or digested.
std::string canonicalJson(const Json& value);

namespace jsonfields {

// Refuses a present value of the right type that the record does not take
// (a failed cross-field check, say), naming its key.
[[noreturn]] void failCorrupted(std::string_view key, std::string_view problem);

namespace detail {
[[noreturn]] void fail(JsonDecodeError::Case kind, std::string_view key, std::string_view problem);

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <> struct IsStringMap<std::map<std::string, std::string>> : std::true_type {};

// Strict conversion of one present, non-null value.
template <class T>
T convert(const Json& v, std::string_view key) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) fail(JsonDecodeError::Case::typeMismatch, key, "expected a boolean");
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) fail(JsonDecodeError::Case::typeMismatch, key, "expected a string");
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int>) {
        if (v.is_number_integer()) {
            if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                fail(JsonDecodeError::Case::dataCorrupted, key, "integer out of range");
            std::int64_t n = v.get<std::int64_t>();
            if constexpr (std::is_same_v<T, int>) {
                if (n < INT32_MIN || n > INT32_MAX) fail(JsonDecodeError::Case::dataCorrupted, key, "integer out of range");
            }
            return static_cast<T>(n);
        }
        fail(JsonDecodeError::Case::typeMismatch, key, "expected an integer");
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) fail(JsonDecodeError::Case::typeMismatch, key, "expected a number");
        return v.get<double>();
    } else if constexpr (std::is_enum_v<T>) {
        if (!v.is_string()) fail(JsonDecodeError::Case::typeMismatch, key, "expected a string");
        auto parsed = fromRawValue<T>(v.get_ref<const std::string&>());
        if (!parsed) fail(JsonDecodeError::Case::dataCorrupted, key, "unknown value");
        return *parsed;
    } else if constexpr (IsStringMap<T>::value) {
        if (!v.is_object()) fail(JsonDecodeError::Case::typeMismatch, key, "expected an object");
        T out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!it.value().is_string()) fail(JsonDecodeError::Case::typeMismatch, key, "expected string values");
            out.emplace(it.key(), it.value().template get<std::string>());
        }
        return out;
    } else if constexpr (IsVector<T>::value) {
        if (!v.is_array()) fail(JsonDecodeError::Case::typeMismatch, key, "expected an array");
        T out;
        out.reserve(v.size());
        for (const auto& element : v) {
            if (element.is_null()) fail(JsonDecodeError::Case::valueNotFound, key, "null element");
            out.push_back(convert<typename T::value_type>(element, key));
        }
        return out;
    } else {
        // A record: its from_json checks its own fields.
        if (!v.is_object()) fail(JsonDecodeError::Case::typeMismatch, key, "expected an object");
        T out{};
        from_json(v, out);
        return out;
    }
}
}  // namespace detail

// A required key: missing, null or of the wrong type throws JsonDecodeError.
template <class T>
T required(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) detail::fail(JsonDecodeError::Case::keyNotFound, key, "missing");
    if (it->is_null()) detail::fail(JsonDecodeError::Case::valueNotFound, key, "missing");
    return detail::convert<T>(*it, key);
}

// An optional key: missing or null gives absent; a wrong type throws.
template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return detail::convert<T>(*it, key);
}

// Writes one value; enumerations as their raw-value strings.
template <class T>
Json toJsonValue(const T& value) {
    if constexpr (std::is_enum_v<T>) {
        return Json(std::string(rawValue(value)));
    } else if constexpr (detail::IsVector<T>::value) {
        Json array = Json::array();
        for (const auto& element : value) array.push_back(toJsonValue(element));
        return array;
    } else {
        return Json(value);
    }
}

template <class T>
void put(Json& object, std::string_view key, const T& value) {
    object[std::string(key)] = toJsonValue(value);
}

// Leaves the key out when the value is absent.
template <class T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = toJsonValue(*value);
}

}  // namespace jsonfields
}  // namespace tavro
