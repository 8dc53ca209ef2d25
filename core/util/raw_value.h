#pragma once
// Every enumeration of the system travels as one raw-value string. Each enum
// declares, beside itself:
//   std::string_view rawValue(MyEnum);
//   template <> std::optional<MyEnum> fromRawValue<MyEnum>(std::string_view);
// An unlisted string gives no value.

#include <optional>
#include <string_view>

namespace tavro {

template <class E>
std::optional<E> fromRawValue(std::string_view raw);

}  // namespace tavro
