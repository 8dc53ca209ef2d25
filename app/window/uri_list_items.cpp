/*
 * Splits a dropped link list into lines twice, first to count the links and then, if they fit the
 * limit, to collect them. Both passes share one splitter, so the reserved size matches what is
 * pushed.
 */
#include "app/window/uri_list_items.h"

namespace tavro {

namespace {

// Calls `each` with every link line; stops when it answers false.
template <typename Each>
void forEachLink(std::string_view data, Each each) {
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        std::string_view line = data.substr(start, end - start);
        // Without a final line feed, end is data.size(), so start lands one past it and the loop
        // ends.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (!each(line)) return;
    }
}

}  // namespace

UriListItems scanUriList(std::string_view data, std::size_t limit) {
    UriListItems result;
    // With limit 2 and five links, the third call makes count 3 and answers false.
    forEachLink(data, [&](std::string_view) { return ++result.count <= limit; });
    if (result.count > limit) return result;
    result.items.reserve(result.count);
    forEachLink(data, [&](std::string_view line) {
        result.items.push_back(line);
        return true;
    });
    return result;
}

}  // namespace tavro
