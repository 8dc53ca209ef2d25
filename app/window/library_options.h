#pragma once
// How the library (and each transfer list) is ordered, which kinds of jobs
// the library shows, and how it is laid out; the last two are kept in the
// settings store, by their stored forms, which are matched exactly.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/model/job_summary.h"
#include "core/model/library_grouping.h"
#include "core/util/raw_value.h"

namespace tavro {

enum class LibraryOrder { defaultOrder, titleAscending, titleDescending };
enum class LibraryKind { all, video, file, attention };
enum class LibraryLayout { list, grid };
enum class LibraryThumbnailSize { small, medium, large };

inline constexpr std::array<LibraryOrder, 3> allLibraryOrders{
    LibraryOrder::defaultOrder, LibraryOrder::titleAscending, LibraryOrder::titleDescending};
inline constexpr std::array<LibraryKind, 4> allLibraryKinds{LibraryKind::all, LibraryKind::video, LibraryKind::file,
                                                            LibraryKind::attention};
inline constexpr std::array<LibraryLayout, 2> allLibraryLayouts{LibraryLayout::list, LibraryLayout::grid};
inline constexpr std::array<LibraryThumbnailSize, 3> allLibraryThumbnailSizes{
    LibraryThumbnailSize::small, LibraryThumbnailSize::medium, LibraryThumbnailSize::large};

namespace LibraryDefaultsKeys {
inline constexpr std::string_view layout = "libraryLayout";
inline constexpr std::string_view thumbnailSize = "libraryThumbnailSize";
}  // namespace LibraryDefaultsKeys

// "defaultOrder", "titleAscending", "titleDescending".
std::string_view rawValue(LibraryOrder order);
// "all", "video", "file", "attention".
std::string_view rawValue(LibraryKind kind);
// "List", "Grid": what the settings store holds.
std::string_view rawValue(LibraryLayout layout);
// "Small", "Medium", "Large".
std::string_view rawValue(LibraryThumbnailSize size);

template <>
std::optional<LibraryOrder> fromRawValue<LibraryOrder>(std::string_view raw);
template <>
std::optional<LibraryKind> fromRawValue<LibraryKind>(std::string_view raw);
template <>
std::optional<LibraryLayout> fromRawValue<LibraryLayout>(std::string_view raw);
template <>
std::optional<LibraryThumbnailSize> fromRawValue<LibraryThumbnailSize>(std::string_view raw);

// Whether the kind filter keeps the job.
bool libraryKindKeeps(LibraryKind kind, const JobSummary& job);

// One row of the grouped library list: a site group's header or one job.
struct LibraryOutlineRow {
    std::variant<Completeness::SiteGroup, JobSummary> content;

    static LibraryOutlineRow group(Completeness::SiteGroup group) { return {std::move(group)}; }
    static LibraryOutlineRow job(JobSummary job) { return {std::move(job)}; }

    bool isGroup() const { return std::holds_alternative<Completeness::SiteGroup>(content); }
    // "g:" and the group's id, or "j:" and the job's id: a group and a job
    // with the same underlying id never collide.
    std::string id() const;
    static std::string groupKey(const std::string& groupId) { return "g:" + groupId; }
    static std::string jobKey(const std::string& jobId) { return "j:" + jobId; }

    bool operator==(const LibraryOutlineRow&) const = default;
};

}  // namespace tavro
