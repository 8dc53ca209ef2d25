#pragma once
// The strict command schema every business message and hello passes before
// anything decodes or acts on it. It is an allow-list: each command admits a
// fixed set of keys and nothing else, every key has a rule for its JSON type,
// size and form, and nested objects (the capture job's source, headers,
// selection, output choice and destination; the workspace edit and its job
// targets) have allow-lists of their own. No key is ever ignored.
//
// The schema checks text only. Folder and file names that pass it still go
// through the destination rules (DownloadDestination's validateFolder and
// validComponent) when a download is admitted and when a workspace edit is
// applied; those rules, not this schema, keep a name from reaching the file
// system unsafe. Credentials a capture job carries (its cookie, an
// Authorization header) pass unchanged; the HTTP layer's related-host rule
// decides where they may be sent.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/protocol/inbound_schema.h"

namespace tavro {

class IPCInboundSchema final : public InboundSchema {
public:
    // Keys allowed in every command.
    static constexpr std::array<std::string_view, 6> common{
        "type", "protocolVersion", "requestId", "extensionId", "scheduledRows", "desktopWorkspace",
    };
    // The capture-job keys of "probe", "download" and "downloadLater".
    static constexpr std::array<std::string_view, 14> job{
        "version",  "jobId",           "kind",          "pageUrl",         "pageTitle",
        "source",   "selection",       "speedPreset",   "maxBytesPerSecond", "expectedBytes",
        "fileConnections", "output",   "forceDownload", "suggestedFilename",
    };
    static constexpr std::array<std::string_view, 7> kinds{"progressive", "hls", "dash", "smooth",
                                                           "hds",         "page", "file"};
    static constexpr std::array<std::string_view, 5> speeds{"default", "unlimited", "low", "medium", "high"};
    static constexpr std::array<std::string_view, 5> modes{"best", "height", "heightLimit", "format", "audioOnly"};
    // Extra headers a client may not set; compared in lower case.
    static constexpr std::array<std::string_view, 11> forbiddenHeaders{
        "connection", "content-length", "cookie",  "host",    "proxy-authorization", "proxy-connection",
        "set-cookie", "te",             "trailer", "transfer-encoding", "upgrade",
    };
    // The HTTP token characters of a header name.
    static constexpr std::string_view headerToken =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&'*+-.^_`|~";
    // Characters of request and extension identifiers.
    static constexpr std::string_view identifierToken =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._:-";
    // Characters of job identifiers.
    static constexpr std::string_view jobIdentifierToken =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._-";

    void validate(const nlohmann::json& message) const override { check(message); }

    // Returns when the object may be decoded; throws the first rule broken:
    // IPCProtocolError for the protocol metadata, MessageError for a missing
    // or unknown "type", the output choice's decoding error (JsonDecodeError)
    // or check (EngineError unsupported) unchanged, IPCSchemaError for every
    // other rule.
    static void check(const nlohmann::json& message);

    // The value of "expectedScheduleId" when it is a UUID string; null or
    // absent is refused. Throws IPCSchemaError "expectedScheduleId".
    static std::string scheduleIdentifier(const nlohmann::json* value);
    static std::string scheduleIdentifier(const std::optional<std::string>& value);

    // A move of `jobId` before `beforeJobId` (or to the end) in an expected
    // order of 1 to 32 distinct job identifiers that names both. Throws
    // IPCSchemaError naming "jobId", "beforeJobId" or "expectedOrder".
    static void queuedMove(std::string_view jobId, const std::optional<std::string>& beforeJobId,
                           const std::vector<std::string>& expectedOrder);

    // The value when it is a job identifier; else throws IPCSchemaError(path).
    static std::string jobIdentifier(const nlohmann::json* value, std::string_view path);
    static std::string jobIdentifier(std::string_view value, std::string_view path);
};

}  // namespace tavro
