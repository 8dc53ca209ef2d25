#pragma once
// The application's settings as the core sees them: values under keys, read
// and written one at a time. The application implements it over its
// settings store (QSettings); the in-memory store serves tests and stands in
// where no settings exist.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavro {

// One stored setting: a Boolean, an integer, a number or a text.
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string>;

// How a setting reads as a Boolean: a Boolean as itself, a number when it is
// not zero, a text when it is "true" or "yes" (any case) or a non-zero
// integer.
bool defaultsValueReadsTrue(const DefaultsValue& value);

class UserDefaultsStore {
public:
    virtual ~UserDefaultsStore() = default;
    // Absent when nothing is stored under `key`.
    virtual std::optional<DefaultsValue> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, const DefaultsValue& value) = 0;
};

class InMemoryUserDefaults final : public UserDefaultsStore {
public:
    using Values = std::map<std::string, DefaultsValue, std::less<>>;

    InMemoryUserDefaults() = default;
    explicit InMemoryUserDefaults(Values values) : values_(std::move(values)) {}

    std::optional<DefaultsValue> value(std::string_view key) const override;
    void setValue(std::string_view key, const DefaultsValue& value) override;

    const Values& values() const { return values_; }

private:
    Values values_;
};

}  // namespace tavro
