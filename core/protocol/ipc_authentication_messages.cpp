/*
 * Moves the three authentication records to and from JSON objects field by field, using the same
 * key names in both directions. Binary values pass through as the text already held in the record;
 * nothing is encoded, decoded or verified on the way. Reading goes through helpers that demand
 * each key, and a record is handed over only once complete.
 */
#include "core/protocol/ipc_authentication_messages.h"

#include "core/util/json_fields.h"

namespace tavro {

void to_json(nlohmann::json& j, const IPCAuthChallengeRequest& request) {
    // Starts from a fresh object, so keys from an earlier value of j do not survive.
    j = Json::object();
    j["clientNonce"] = request.clientNonce;
}

void from_json(const nlohmann::json& j, IPCAuthChallengeRequest& request) {
    requireObject(j, "IPCAuthChallengeRequest");
    // With a single field the value is read before the assignment, so a missing key leaves the
    // target unchanged without a temporary.
    request.clientNonce = jsonfields::required<std::string>(j, "clientNonce");
}

void to_json(nlohmann::json& j, const IPCAuthChallengeResult& result) {
    j = Json::object();
    j["authenticationMethod"] = result.authenticationMethod;
    j["clientNonce"] = result.clientNonce;
    j["serverNonce"] = result.serverNonce;
    j["issuedAtMilliseconds"] = result.issuedAtMilliseconds;
    j["expiresAtMilliseconds"] = result.expiresAtMilliseconds;
    j["applicationProof"] = result.applicationProof;
}

void from_json(const nlohmann::json& j, IPCAuthChallengeResult& result) {
    requireObject(j, "IPCAuthChallengeResult");
    // Fields gather in a local record. If the fifth key is missing, the four read before it are
    // discarded and the caller's result keeps its old value.
    IPCAuthChallengeResult out;
    out.authenticationMethod = jsonfields::required<std::string>(j, "authenticationMethod");
    out.clientNonce = jsonfields::required<std::string>(j, "clientNonce");
    out.serverNonce = jsonfields::required<std::string>(j, "serverNonce");
    out.issuedAtMilliseconds = jsonfields::required<std::int64_t>(j, "issuedAtMilliseconds");
    out.expiresAtMilliseconds = jsonfields::required<std::int64_t>(j, "expiresAtMilliseconds");
    out.applicationProof = jsonfields::required<std::string>(j, "applicationProof");
    result = std::move(out);
}

void to_json(nlohmann::json& j, const IPCAuthenticatedRequest& request) {
    j = Json::object();
    j["authenticationMethod"] = request.authenticationMethod;
    j["clientNonce"] = request.clientNonce;
    j["serverNonce"] = request.serverNonce;
    j["issuedAtMilliseconds"] = request.issuedAtMilliseconds;
    j["expiresAtMilliseconds"] = request.expiresAtMilliseconds;
    j["payload"] = request.payload;
    j["requestProof"] = request.requestProof;
}

void from_json(const nlohmann::json& j, IPCAuthenticatedRequest& request) {
    requireObject(j, "IPCAuthenticatedRequest");
    IPCAuthenticatedRequest out;
    out.authenticationMethod = jsonfields::required<std::string>(j, "authenticationMethod");
    out.clientNonce = jsonfields::required<std::string>(j, "clientNonce");
    out.serverNonce = jsonfields::required<std::string>(j, "serverNonce");
    out.issuedAtMilliseconds = jsonfields::required<std::int64_t>(j, "issuedAtMilliseconds");
    out.expiresAtMilliseconds = jsonfields::required<std::int64_t>(j, "expiresAtMilliseconds");
    out.payload = jsonfields::required<std::string>(j, "payload");
    out.requestProof = jsonfields::required<std::string>(j, "requestProof");
    // Reached only when all seven keys were read; the move hands over the texts, including a
    // possibly large payload, without copying it.
    request = std::move(out);
}

}  // namespace tavro
