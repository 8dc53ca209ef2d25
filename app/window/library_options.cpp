/*
 * Converts the library's option enums to their stored text and back, applies the kind filter to a
 * job, and gives outline rows their ids. Reading text back runs through rawValue, so each spelling
 * stands in one place.
 */
#include "app/window/library_options.h"

namespace tavro {
namespace {

// Compares the text with the rawValue of each case in turn. The match is exact: "Grid" gives the
// grid layout, while "grid" gives nothing and leaves the fallback to the caller. A new enum case
// can be read back only once it is in the array passed here.
template <typename Enum, std::size_t N>
std::optional<Enum> matchRaw(const std::array<Enum, N>& cases, std::string_view raw) {
    for (const Enum value : cases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(LibraryOrder order) {
    switch (order) {
        case LibraryOrder::defaultOrder: return "defaultOrder";
        case LibraryOrder::titleAscending: return "titleAscending";
        case LibraryOrder::titleDescending: return "titleDescending";
    }
    // Reached only by a value outside the enum, which is written as the default order.
    return "defaultOrder";
}

std::string_view rawValue(LibraryKind kind) {
    switch (kind) {
        case LibraryKind::all: return "all";
        case LibraryKind::video: return "video";
        case LibraryKind::file: return "file";
        case LibraryKind::attention: return "attention";
    }
    return "all";
}

std::string_view rawValue(LibraryLayout layout) { return layout == LibraryLayout::grid ? "Grid" : "List"; }

std::string_view rawValue(LibraryThumbnailSize size) {
    switch (size) {
        case LibraryThumbnailSize::small: return "Small";
        case LibraryThumbnailSize::medium: return "Medium";
        case LibraryThumbnailSize::large: return "Large";
    }
    return "Medium";
}

template <>
std::optional<LibraryOrder> fromRawValue<LibraryOrder>(std::string_view raw) {
    return matchRaw(allLibraryOrders, raw);
}
template <>
std::optional<LibraryKind> fromRawValue<LibraryKind>(std::string_view raw) {
    return matchRaw(allLibraryKinds, raw);
}
template <>
std::optional<LibraryLayout> fromRawValue<LibraryLayout>(std::string_view raw) {
    return matchRaw(allLibraryLayouts, raw);
}
template <>
std::optional<LibraryThumbnailSize> fromRawValue<LibraryThumbnailSize>(std::string_view raw) {
    return matchRaw(allLibraryThumbnailSizes, raw);
}

// Video means everything whose category is not file, so a category added later passes the video
// filter unless this changes. Attention ignores the category and can keep jobs of either sort.
bool libraryKindKeeps(LibraryKind kind, const JobSummary& job) {
    switch (kind) {
        case LibraryKind::all: return true;
        case LibraryKind::video: return job.category != JobCategory::file;
        case LibraryKind::file: return job.category == JobCategory::file;
        case LibraryKind::attention: return job.needsAttention();
    }
    return true;
}

// Uses the same key functions as the list's layout, so both give a row the same id: job "7" is
// "j:7", and a group "7" is "g:7".
std::string LibraryOutlineRow::id() const {
    if (const auto* group = std::get_if<Completeness::SiteGroup>(&content)) return groupKey(group->id);
    return jobKey(std::get<JobSummary>(content).jobId);
}

}  // namespace tavro
