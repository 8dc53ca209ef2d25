/*
 * Writes the announced capabilities as one JSON object with a fixed set of keys, the three string
 * lists becoming arrays, so a field added to the struct reaches clients only once it has a line
 * here.
 */
#include "core/protocol/ipc_capabilities.h"

#include <nlohmann/json.hpp>

namespace tavro {

void to_json(nlohmann::json& j, const IPCCapabilities& capabilities) {
    // Starting from a fresh object drops whatever the caller's value held before.
    j = nlohmann::json::object();
    j["minimumProtocolVersion"] = capabilities.minimumProtocolVersion;
    j["maximumProtocolVersion"] = capabilities.maximumProtocolVersion;
    j["maxMessageBytes"] = capabilities.maxMessageBytes;
    j["requestCorrelation"] = capabilities.requestCorrelation;
    j["commands"] = capabilities.commands;
    j["jobKinds"] = capabilities.jobKinds;
    j["authenticationMethods"] = capabilities.authenticationMethods;
    j["authenticationRequired"] = capabilities.authenticationRequired;
}

}  // namespace tavro
