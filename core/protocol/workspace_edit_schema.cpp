/*
 * Validates one parsed edit object and throws at the first rule it breaks. check() looks the
 * action name up in a fixed table, requires exactly that action's keys, and then tests each value
 * by key name, so a key shared by several actions has one rule for them all. The code after a
 * refuse() dereferences what was just tested, so it relies on refuse() not returning. No state is
 * kept between calls.
 */
#include "core/protocol/workspace_edit_schema.h"

#include <array>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "core/protocol/capture_job_schema.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/schema_rules.h"

namespace tavro::WorkspaceEditSchema {
namespace {

using Json = nlohmann::json;
using namespace SchemaRules;
namespace P = TavroIPCProtocol;

// The keys an action carries besides "action" itself. The span only views its array, so the array
// must outlive the table, as the constants below do.
struct ActionKeys {
    std::string_view action;
    std::span<const std::string_view> keys;
};

constexpr std::array<std::string_view, 1> nameKey{"name"};
constexpr std::array<std::string_view, 2> idName{"id", "name"};
constexpr std::array<std::string_view, 1> idKey{"id"};
constexpr std::array<std::string_view, 2> idStopped{"id", "stopped"};
constexpr std::array<std::string_view, 3> category{"name", "folder", "host"};
constexpr std::array<std::string_view, 4> categoryUpdate{"id", "name", "folder", "host"};
constexpr std::array<std::string_view, 2> idJobs{"id", "jobs"};
constexpr std::array<std::string_view, 2> jobDestination{"job", "destination"};

// The array size must equal the number of entries: a spare one would have an empty name and no
// keys, and an edit whose action is "" would match it.
constexpr std::array<ActionKeys, 10> actions{{
    {"createQueue", nameKey},
    {"renameQueue", idName},
    {"removeQueue", idKey},
    {"setQueueStopped", idStopped},
    {"createCategory", category},
    {"updateCategory", categoryUpdate},
    {"removeCategory", idKey},
    {"assignQueue", idJobs},
    {"assignCategory", idJobs},
    {"setDestination", jobDestination},
}};

constexpr std::array<std::string_view, 2> targetKeys{"jobId", "revision"};

// A string of 1 to `limit` bytes without control characters, or null.
void nullableText(const Json* value, std::string_view path, std::size_t limit) {
    // Only a JSON null is let through here; a null pointer goes on to string().
    if (value != nullptr && value->is_null()) return;
    string(value, path, limit, false, false);
}

}  // namespace

std::string target(const Json* value) {
    if (value == nullptr || !value->is_object()) refuse("job");
    only(*value, targetKeys, "job");
    // The revision is checked for form only and is not returned, so a caller that needs it reads
    // it from the object itself.
    workspaceUUID(member(*value, "revision"), "revision");
    return libraryJobIdentifier(member(*value, "jobId"), "jobId");
}

void check(const Json* edit) {
    const Json* action = edit != nullptr && edit->is_object() ? member(*edit, "action") : nullptr;
    if (action == nullptr || !action->is_string()) refuse("edit");
    const auto& name = action->get_ref<const std::string&>();
    const auto found =
        std::find_if(actions.begin(), actions.end(), [&](const ActionKeys& a) { return a.action == name; });
    if (found == actions.end()) refuse("edit.action");

    // Exactly the action's keys: none missing, none extra.
    const Names keys = found->keys;
    // Object keys are unique, so the right count plus every expected key present leaves no room
    // for another. For "renameQueue" the size must be 3; with "host" in place of "name" it is
    // still 3, and the loop below refuses it.
    if (edit->size() != keys.size() + 1) refuse("edit");
    for (const std::string_view key : keys) {
        if (member(*edit, key) == nullptr) refuse("edit");
    }

    const auto has = [&](std::string_view key) { return containsName(keys, key); };
    if (has("id")) {
        const Json* id = member(*edit, "id");
        const bool clearable = name == "assignQueue" || name == "assignCategory";
        // Only the two assign actions accept a null id, and the key must still be present.
        if (!(clearable && id->is_null())) workspaceUUID(id, "edit.id");
    }
    if (has("name")) string(member(*edit, "name"), "edit.name", P::maxWorkspaceNameBytes, false, false);
    if (has("folder")) nullableText(member(*edit, "folder"), "edit.folder", P::maxFolderPathBytes);
    if (has("host")) nullableText(member(*edit, "host"), "edit.host", P::maxCategoryHostBytes);
    if (has("stopped")) boolean(member(*edit, "stopped"), "edit.stopped");
    if (has("jobs")) {
        const Json* jobs = member(*edit, "jobs");
        if (!jobs->is_array() || jobs->empty() || jobs->size() > P::maxEditJobTargets) refuse("edit.jobs");
        std::set<std::string> seen;
        for (const Json& job : *jobs) {
            // Duplicates are judged by the returned identifier alone, so the same job listed with
            // two different revisions is refused.
            if (!seen.insert(target(&job)).second) refuse("edit.jobs");
        }
    }
    if (has("job")) target(member(*edit, "job"));
    if (has("destination")) {
        const Json* destination = member(*edit, "destination");
        if (!destination->is_null()) CaptureJobSchema::destination(destination);
    }
}

}  // namespace tavro::WorkspaceEditSchema
