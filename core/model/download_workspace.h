#pragma once
// The user's organisation of downloads: named queues that can be stopped, and
// categories that carry a destination folder and collect the downloads of one
// source host. The job queue holds the one live copy and applies every change
// through an edit (download_workspace_edit.h); the rules for names, hosts and
// folders live here so the queue, the protocol and the application agree.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

namespace WorkspaceLimits {
inline constexpr std::size_t maxQueues = 32;
inline constexpr std::size_t maxCategories = 32;
// Neither written nor read above this size.
inline constexpr std::size_t maxFileBytes = 262'144;
inline constexpr std::size_t maxNameBytes = 80;
inline constexpr std::size_t maxHostBytes = 253;
inline constexpr std::size_t maxHostLabelBytes = 63;
// The unnamed queue every job without a queue id belongs to; no named queue
// may take its name.
inline constexpr std::string_view reservedQueueName = "Default";
}  // namespace WorkspaceLimits

namespace WorkspaceMessages {
inline constexpr std::string_view invalidName = "Enter a name with at most 80 UTF-8 bytes.";
inline constexpr std::string_view nameInUse = "That name is already in use.";
inline constexpr std::string_view invalidHost = "Enter one unique exact hostname, without a URL or wildcard.";
inline constexpr std::string_view unreadable =
    "The download workspace could not be read. Restore the saved workspace before editing.";
}  // namespace WorkspaceMessages

struct NamedDownloadQueue {
    std::string id;    // a UUID made by the job queue; fixed after creation
    std::string name;  // unique among queues without regard to case
    bool stopped = false;

    bool operator==(const NamedDownloadQueue&) const = default;
};

struct DownloadCategory {
    std::string id;
    std::string name;                   // unique among categories without regard to case
    std::optional<std::string> folder;  // absolute destination folder
    std::optional<std::string> host;    // one exact host name, lower case

    bool operator==(const DownloadCategory&) const = default;
};

// What the workspace file stores.
struct DownloadWorkspaceDefinitions {
    std::vector<NamedDownloadQueue> queues;       // display order
    std::vector<DownloadCategory> categories;     // display order
    std::optional<std::set<std::string>> removedQueueIds;
    std::optional<std::set<std::string>> removedCategoryIds;

    bool operator==(const DownloadWorkspaceDefinitions&) const = default;

    // The first queue or category with the id; absent for an absent id.
    std::optional<NamedDownloadQueue> queue(const std::optional<std::string>& id) const;
    std::optional<DownloadCategory> category(const std::optional<std::string>& id) const;
    // The category whose host is exactly the URL's host (no parent-domain or
    // subdomain matching); absent for text that is no URL with a host.
    std::optional<DownloadCategory> categoryFor(std::string_view url) const;

    // The name as it will be stored (trimmed); throws EngineError badManifest
    // for an empty, overlong or control-character name, or one that equals an
    // excluded name without regard to case.
    static std::string name(std::string_view proposed, const std::vector<std::string>& excluding);

    // The category as it will be stored. The other categories (those with a
    // different id) are the ones the name and host must differ from, so the
    // same call serves creation and update. Throws EngineError badManifest.
    DownloadCategory makeCategory(const std::string& id, std::string_view name,
                                  const std::optional<std::string>& folder,
                                  const std::optional<std::string>& host) const;
};

// What clients and the application are shown.
struct DownloadWorkspace {
    std::string revision;  // compared only for equality; an edit quotes it
    std::vector<NamedDownloadQueue> queues;
    std::vector<DownloadCategory> categories;
    std::optional<std::string> unavailableReason;  // only when the stored file was unreadable

    bool operator==(const DownloadWorkspace&) const = default;

    static const DownloadWorkspace& empty();
};

void to_json(nlohmann::json& j, const NamedDownloadQueue& queue);
void from_json(const nlohmann::json& j, NamedDownloadQueue& queue);
void to_json(nlohmann::json& j, const DownloadCategory& category);
void from_json(const nlohmann::json& j, DownloadCategory& category);
void to_json(nlohmann::json& j, const DownloadWorkspaceDefinitions& definitions);
void from_json(const nlohmann::json& j, DownloadWorkspaceDefinitions& definitions);
void to_json(nlohmann::json& j, const DownloadWorkspace& workspace);
void from_json(const nlohmann::json& j, DownloadWorkspace& workspace);

}  // namespace tavro
