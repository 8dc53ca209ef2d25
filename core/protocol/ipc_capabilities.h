#pragma once
// What the application announces in its hello reply: the protocol versions and
// message bound it speaks, the commands and job kinds it knows and how a
// client may authenticate.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct IPCCapabilities {
    std::int64_t minimumProtocolVersion = 1;
    std::int64_t maximumProtocolVersion = 2;
    std::int64_t maxMessageBytes = 0;
    bool requestCorrelation = false;
    std::vector<std::string> commands;
    std::vector<std::string> jobKinds;
    std::vector<std::string> authenticationMethods;
    bool authenticationRequired = false;

    bool operator==(const IPCCapabilities&) const = default;
};

// Every field under its own name as the key.
void to_json(nlohmann::json& j, const IPCCapabilities& capabilities);

}  // namespace tavro
