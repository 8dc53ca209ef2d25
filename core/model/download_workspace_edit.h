#pragma once
// One change to the download workspace, as a client sends it ("editWorkspace")
// or the application's organisation sheet builds it. Decoding checks only
// presence and types; the name, host and folder rules run when the job queue
// applies the edit.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/download_destination.h"
#include "core/util/raw_value.h"

namespace tavro {

// One job row and the row revision the client last saw.
struct DesktopJobTarget {
    std::string jobId;
    std::string revision;

    bool operator==(const DesktopJobTarget&) const = default;
};

struct DownloadWorkspaceEdit {
    enum class Action {
        createQueue,
        renameQueue,
        removeQueue,
        setQueueStopped,
        createCategory,
        updateCategory,
        removeCategory,
        assignQueue,
        assignCategory,
        setDestination,
    };
    enum class Key { action, id, name, stopped, folder, host, jobs, job, destination };

    struct CreateQueue {
        std::string name;
        bool operator==(const CreateQueue&) const = default;
    };
    struct RenameQueue {
        std::string id;
        std::string name;
        bool operator==(const RenameQueue&) const = default;
    };
    struct RemoveQueue {
        std::string id;
        bool operator==(const RemoveQueue&) const = default;
    };
    struct SetQueueStopped {
        std::string id;
        bool stopped = false;
        bool operator==(const SetQueueStopped&) const = default;
    };
    struct CreateCategory {
        std::string name;
        std::optional<std::string> folder;
        std::optional<std::string> host;
        bool operator==(const CreateCategory&) const = default;
    };
    // An absent folder or host clears it.
    struct UpdateCategory {
        std::string id;
        std::string name;
        std::optional<std::string> folder;
        std::optional<std::string> host;
        bool operator==(const UpdateCategory&) const = default;
    };
    struct RemoveCategory {
        std::string id;
        bool operator==(const RemoveCategory&) const = default;
    };
    // An absent id takes the jobs out of every named queue.
    struct AssignQueue {
        std::optional<std::string> id;
        std::vector<DesktopJobTarget> jobs;
        bool operator==(const AssignQueue&) const = default;
    };
    struct AssignCategory {
        std::optional<std::string> id;
        std::vector<DesktopJobTarget> jobs;
        bool operator==(const AssignCategory&) const = default;
    };
    // An absent destination clears the held job's destination.
    struct SetDestination {
        DesktopJobTarget job;
        std::optional<DownloadDestination> destination;
        bool operator==(const SetDestination&) const = default;
    };

    using Value = std::variant<CreateQueue, RenameQueue, RemoveQueue, SetQueueStopped, CreateCategory,
                               UpdateCategory, RemoveCategory, AssignQueue, AssignCategory, SetDestination>;

    Value value;

    Action action() const { return static_cast<Action>(value.index()); }

    bool operator==(const DownloadWorkspaceEdit&) const = default;
};

std::string_view rawValue(DownloadWorkspaceEdit::Action action);
template <>
std::optional<DownloadWorkspaceEdit::Action> fromRawValue<DownloadWorkspaceEdit::Action>(std::string_view raw);
std::string_view rawValue(DownloadWorkspaceEdit::Key key);
template <>
std::optional<DownloadWorkspaceEdit::Key> fromRawValue<DownloadWorkspaceEdit::Key>(std::string_view raw);

void to_json(nlohmann::json& j, const DesktopJobTarget& target);
void from_json(const nlohmann::json& j, DesktopJobTarget& target);
// Reads "action" first, then exactly that action's keys; other keys are
// ignored. There is no encoder: edits only ever travel towards the queue.
void from_json(const nlohmann::json& j, DownloadWorkspaceEdit& edit);

}  // namespace tavro
