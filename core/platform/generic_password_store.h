#pragma once
// Password items of the user's secret store, each found by a service and an
// account name, in the shape the keychain's generic-password calls have:
// every operation answers a status, 0 for success. The in-memory store
// serves tests and programs that must not touch the user's secrets; a store
// over the desktop's Secret Service implements the same interface.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tavro {

namespace GenericPasswordStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
}  // namespace GenericPasswordStatus

struct GenericPasswordQuery {
    std::string service;
    std::string account;

    bool operator==(const GenericPasswordQuery&) const = default;
    auto operator<=>(const GenericPasswordQuery&) const = default;
};

// What a new item carries beyond its query and value.
struct GenericPasswordAttributes {
    std::string label;
    // Readable only on this device once the user has logged in, never synced.
    bool thisDeviceOnly = true;

    bool operator==(const GenericPasswordAttributes&) const = default;
};

class GenericPasswordStore {
public:
    virtual ~GenericPasswordStore() = default;
    // success when an item matches, itemNotFound when none does.
    virtual std::int32_t find(const GenericPasswordQuery& query) = 0;
    // As find(), and the item's value into `value`.
    virtual std::int32_t copyValue(const GenericPasswordQuery& query, std::optional<std::string>& value) = 0;
    // Replaces the value of the matching item; itemNotFound when none matches.
    virtual std::int32_t update(const GenericPasswordQuery& query, const std::string& value) = 0;
    // Adds an item; duplicateItem when one matches already.
    virtual std::int32_t add(const GenericPasswordQuery& query, const std::string& value,
                             const GenericPasswordAttributes& attributes) = 0;
    // Deletes the matching item; itemNotFound when none matches.
    virtual std::int32_t remove(const GenericPasswordQuery& query) = 0;
};

class InMemoryGenericPasswordStore final : public GenericPasswordStore {
public:
    struct Item {
        std::string value;
        GenericPasswordAttributes attributes;
        bool operator==(const Item&) const = default;
    };

    std::int32_t find(const GenericPasswordQuery& query) override;
    std::int32_t copyValue(const GenericPasswordQuery& query, std::optional<std::string>& value) override;
    std::int32_t update(const GenericPasswordQuery& query, const std::string& value) override;
    std::int32_t add(const GenericPasswordQuery& query, const std::string& value,
                     const GenericPasswordAttributes& attributes) override;
    std::int32_t remove(const GenericPasswordQuery& query) override;

    std::optional<Item> item(const GenericPasswordQuery& query) const;
    // Every later call answers `status` until cleared (absent).
    void failWith(std::optional<std::int32_t> status);

private:
    mutable std::mutex mutex_;
    std::map<GenericPasswordQuery, Item> items_;
    std::optional<std::int32_t> failure_;
};

}  // namespace tavro
