#pragma once
// Password items of the user's secret store, each found by a service and an
// account name (and the group of programs sharing it), in the shape the
// keychain's generic-password calls have: every operation answers a status,
// 0 for success. An item may carry a small generic attribute; a query that
// names one matches only the item that carries exactly those bytes, which
// is how a caller changes an item only while it is still as last seen.
//
// The in-memory store serves tests and programs that must not touch the
// user's secrets; SecretServicePasswordStore keeps the items in the
// desktop's Secret Service.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace tavro {

namespace GenericPasswordStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
// The secret store cannot be reached or failed.
inline constexpr std::int32_t notAvailable = -25291;
// The store is locked and would have to ask the user; it is never asked.
inline constexpr std::int32_t interactionNotAllowed = -25308;
}  // namespace GenericPasswordStatus

struct GenericPasswordQuery {
    std::string service;
    std::string account;
    // The group of programs that share the item; absent for none. Part of the
    // item's identity: a query without a group never finds a grouped item.
    std::optional<std::string> accessGroup;
    // When present, only an item whose generic attribute is exactly this matches.
    std::optional<std::string> generic;

    bool operator==(const GenericPasswordQuery&) const = default;
};

// What a new item carries beyond its query and value.
struct GenericPasswordAttributes {
    std::string label;
    // Readable only on this device once the user has logged in, never synced.
    bool thisDeviceOnly = true;
    std::optional<std::string> generic;

    bool operator==(const GenericPasswordAttributes&) const = default;
};

struct GenericPasswordItem {
    std::string value;
    std::optional<std::string> generic;

    bool operator==(const GenericPasswordItem&) const = default;
};

// What an update changes; an absent field stays as it is.
struct GenericPasswordChange {
    std::optional<std::string> value;
    std::optional<std::string> generic;
};

class GenericPasswordStore {
public:
    virtual ~GenericPasswordStore() = default;
    // success when an item matches, itemNotFound when none does.
    virtual std::int32_t find(const GenericPasswordQuery& query) = 0;
    // As find(), and the matching item into `item`.
    virtual std::int32_t copyItem(const GenericPasswordQuery& query, std::optional<GenericPasswordItem>& item) = 0;
    // Changes the matching item; itemNotFound when none matches. A store that
    // is shared between processes matches and changes in one step.
    virtual std::int32_t updateItem(const GenericPasswordQuery& query, const GenericPasswordChange& change) = 0;
    // Adds an item; duplicateItem when one with the same service, account and
    // group exists already (whatever its generic attribute).
    virtual std::int32_t add(const GenericPasswordQuery& query, const std::string& value,
                             const GenericPasswordAttributes& attributes) = 0;
    // Deletes the matching item; itemNotFound when none matches.
    virtual std::int32_t remove(const GenericPasswordQuery& query) = 0;

    // As copyItem(), the value alone.
    std::int32_t copyValue(const GenericPasswordQuery& query, std::optional<std::string>& value);
    // As updateItem(), the value alone.
    std::int32_t update(const GenericPasswordQuery& query, const std::string& value);
};

class InMemoryGenericPasswordStore final : public GenericPasswordStore {
public:
    struct Item {
        std::string value;
        GenericPasswordAttributes attributes;
        bool operator==(const Item&) const = default;
    };

    std::int32_t find(const GenericPasswordQuery& query) override;
    std::int32_t copyItem(const GenericPasswordQuery& query, std::optional<GenericPasswordItem>& item) override;
    std::int32_t updateItem(const GenericPasswordQuery& query, const GenericPasswordChange& change) override;
    std::int32_t add(const GenericPasswordQuery& query, const std::string& value,
                     const GenericPasswordAttributes& attributes) override;
    std::int32_t remove(const GenericPasswordQuery& query) override;

    // The item of this service, account and group, whatever its generic attribute.
    std::optional<Item> item(const GenericPasswordQuery& query) const;
    // Puts an item in place as it stands, for tests of damaged items.
    void put(const GenericPasswordQuery& query, Item item);
    // Every later call answers `status` until cleared (absent).
    void failWith(std::optional<std::int32_t> status);

private:
    using Key = std::tuple<std::string, std::string, std::optional<std::string>>;
    static Key keyOf(const GenericPasswordQuery& query);
    // The matching item, or null.
    Item* match(const GenericPasswordQuery& query);

    mutable std::mutex mutex_;
    std::map<Key, Item> items_;
    std::optional<std::int32_t> failure_;
};

}  // namespace tavro
