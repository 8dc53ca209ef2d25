#pragma once
// The rules of the "edit" object of "editWorkspace": one action of the named
// queues and categories with exactly its own keys, and the job targets
// (identifier and the row revision the client last saw) it applies to.
// Names, hosts and folders are checked as text; the workspace applies its
// own name rules and the destination rules when the edit is carried out.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavro::WorkspaceEditSchema {

// Throws IPCSchemaError at the first broken rule.
void check(const nlohmann::json* edit);

// One job target; returns its job identifier.
std::string target(const nlohmann::json* value);

}  // namespace tavro::WorkspaceEditSchema
