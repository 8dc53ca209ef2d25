/*
 * Decodes a workspace edit from JSON and maps its actions and keys to their wire names. The action
 * is read first and decides which struct is built from the remaining keys, and that struct's place
 * in the variant is what action() later reports. The enums, the name tables and the variant
 * therefore have to keep the same order.
 */
#include "core/model/download_workspace_edit.h"

#include <array>

#include "core/util/json_fields.h"

namespace tavro {
namespace {

// Indexed by the Action value, which is also the variant index: "renameQueue" is entry 1, Action 1
// and alternative 1. A new action needs the same position in all three, plus a case in the
// decoder. Inserting into just one would shift every later action onto the wrong name or struct.
constexpr std::array<std::string_view, 10> actionNames = {
    "createQueue",    "renameQueue",    "removeQueue", "setQueueStopped", "createCategory",
    "updateCategory", "removeCategory", "assignQueue", "assignCategory",  "setDestination",
};
// Same order as the Key enum, since lookups go by position.
constexpr std::array<std::string_view, 9> keyNames = {
    "action", "id", "name", "stopped", "folder", "host", "jobs", "job", "destination",
};

std::string key(DownloadWorkspaceEdit::Key k) { return std::string(rawValue(k)); }

}  // namespace

std::string_view rawValue(DownloadWorkspaceEdit::Action action) {
    // The checked access throws std::out_of_range for a value outside the table instead of reading
    // past it.
    return actionNames.at(static_cast<std::size_t>(action));
}

// Matches the whole name with its exact case, so "createqueue" gives no value.
template <>
std::optional<DownloadWorkspaceEdit::Action> fromRawValue<DownloadWorkspaceEdit::Action>(std::string_view raw) {
    for (std::size_t i = 0; i < actionNames.size(); ++i) {
        if (actionNames[i] == raw) return static_cast<DownloadWorkspaceEdit::Action>(i);
    }
    return std::nullopt;
}

std::string_view rawValue(DownloadWorkspaceEdit::Key k) { return keyNames.at(static_cast<std::size_t>(k)); }

template <>
std::optional<DownloadWorkspaceEdit::Key> fromRawValue<DownloadWorkspaceEdit::Key>(std::string_view raw) {
    for (std::size_t i = 0; i < keyNames.size(); ++i) {
        if (keyNames[i] == raw) return static_cast<DownloadWorkspaceEdit::Key>(i);
    }
    return std::nullopt;
}

void to_json(Json& j, const DesktopJobTarget& target) {
    j = Json::object();
    jsonfields::put(j, "jobId", target.jobId);
    jsonfields::put(j, "revision", target.revision);
}

// Both fields are required, so a target cannot be decoded without stating which revision of the
// row it refers to.
void from_json(const Json& j, DesktopJobTarget& target) {
    requireObject(j, "job target");
    target.jobId = jsonfields::required<std::string>(j, "jobId");
    target.revision = jsonfields::required<std::string>(j, "revision");
}

// Each case builds its struct completely before assigning it, so a missing or mistyped key that
// throws leaves the previous value in place. Braced initialisers are evaluated left to right, so
// when several keys are wrong, the one for the earliest field is reported.
void from_json(const Json& j, DownloadWorkspaceEdit& edit) {
    using E = DownloadWorkspaceEdit;
    using K = E::Key;
    requireObject(j, "workspace edit");
    const auto action = jsonfields::required<E::Action>(j, key(K::action));
    auto text = [&](K k) { return jsonfields::required<std::string>(j, key(k)); };
    auto optionalText = [&](K k) { return jsonfields::optional<std::string>(j, key(k)); };
    switch (action) {
    case E::Action::createQueue:
        edit.value = E::CreateQueue{text(K::name)};
        break;
    case E::Action::renameQueue:
        edit.value = E::RenameQueue{text(K::id), text(K::name)};
        break;
    case E::Action::removeQueue:
        edit.value = E::RemoveQueue{text(K::id)};
        break;
    case E::Action::setQueueStopped:
        edit.value = E::SetQueueStopped{text(K::id), jsonfields::required<bool>(j, key(K::stopped))};
        break;
    case E::Action::createCategory:
        edit.value = E::CreateCategory{text(K::name), optionalText(K::folder), optionalText(K::host)};
        break;
    case E::Action::updateCategory:
        edit.value = E::UpdateCategory{text(K::id), text(K::name), optionalText(K::folder), optionalText(K::host)};
        break;
    case E::Action::removeCategory:
        edit.value = E::RemoveCategory{text(K::id)};
        break;
    case E::Action::assignQueue:
        // The id may be absent but the job list may not; an empty list decodes without error.
        edit.value = E::AssignQueue{optionalText(K::id),
                                    jsonfields::required<std::vector<DesktopJobTarget>>(j, key(K::jobs))};
        break;
    case E::Action::assignCategory:
        edit.value = E::AssignCategory{optionalText(K::id),
                                       jsonfields::required<std::vector<DesktopJobTarget>>(j, key(K::jobs))};
        break;
    case E::Action::setDestination:
        edit.value = E::SetDestination{jsonfields::required<DesktopJobTarget>(j, key(K::job)),
                                       jsonfields::optional<DownloadDestination>(j, key(K::destination))};
        break;
    }
}

}  // namespace tavro
