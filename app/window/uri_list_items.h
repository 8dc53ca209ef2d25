#pragma once
// The links of a dropped "text/uri-list" (one link a line, lines ended by
// CR LF or a bare LF, lines starting with "#" are comments, empty lines
// skipped), found without copying: the items are views into the bytes.
//
// Counting stops one past the caller's limit, so a list of a million lines
// costs no more than the limit before it is refused. Without Qt, so the
// fuzz target runs it on any bytes.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavro {

struct UriListItems {
    // The number of links, at most limit + 1.
    std::size_t count = 0;
    // The links, in list order; empty when count is above the limit.
    std::vector<std::string_view> items;

    bool overLimit(std::size_t limit) const { return count > limit; }
};

UriListItems scanUriList(std::string_view data, std::size_t limit);

}  // namespace tavro
