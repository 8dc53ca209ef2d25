#pragma once
// A hash map keyed by strings that is looked up by a view of one: finding a
// key makes no string of it. For the tables filled once for every row or
// entry of a large library, where most lookups find a key already there.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavro {

struct StringKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

template <typename Value>
using StringKeyMap = std::unordered_map<std::string, Value, StringKeyHash, std::equal_to<>>;

}  // namespace tavro
