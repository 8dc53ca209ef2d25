#pragma once
// The local protocol's numbers: the versions a message may name, the size
// bounds of a message and of its fields, and what the application announces
// in answer to a hello. Every reader, schema and encoder of the protocol takes
// its limits from here.

#include <cstddef>
#include <cstdint>

#include "core/protocol/ipc_capabilities.h"

namespace tavro::TavroIPCProtocol {

inline constexpr std::int64_t minimumVersion = 1;
inline constexpr std::int64_t currentVersion = 2;

// In bytes of JSON text without its line end or frame header, both ways.
inline constexpr std::size_t maxMessageBytes = 1'048'576;
inline constexpr std::size_t maxRequestIdBytes = 128;
inline constexpr std::size_t maxClientFieldBytes = 256;
inline constexpr std::size_t maxSuggestedFilenameBytes = 160;

// Field limits of the command schema, in UTF-8 bytes unless named otherwise.
inline constexpr std::int64_t captureJobVersion = 1;
inline constexpr std::size_t maxTypeBytes = 32;  // also every enumerated value
inline constexpr std::size_t maxJobIdBytes = 64;
inline constexpr std::size_t maxExtensionIdBytes = 128;
inline constexpr std::size_t maxURLBytes = 8192;
inline constexpr std::size_t maxPageTitleBytes = 4096;
inline constexpr std::size_t maxUserAgentBytes = 4096;
inline constexpr std::size_t maxCookieBytes = 65536;
inline constexpr std::size_t maxHeaderCount = 64;
inline constexpr std::size_t maxHeaderNameBytes = 128;
inline constexpr std::size_t maxHeaderValueBytes = 16384;
inline constexpr std::size_t maxHeadersBytes = 131072;  // all names and values together
inline constexpr std::size_t maxQueuedOrderIDs = 32;
inline constexpr std::size_t maxLookupURLs = 64;
inline constexpr std::size_t maxFormatIdBytes = 256;
inline constexpr std::int64_t maxFileConnections = 32;
inline constexpr std::int64_t maxVideoHeight = 16384;
inline constexpr std::int64_t maxJSONInteger = 9'007'199'254'740'991;  // 2^53 - 1
// The last second of the year 9999, in Unix seconds.
inline constexpr std::int64_t maxScheduledStartAt = 253'402'300'799;

// Limits of the schema that have no name of their own elsewhere.
inline constexpr std::size_t maxFolderPathBytes = 1024;
inline constexpr std::size_t maxDestinationFilenameBytes = 160;
inline constexpr std::size_t maxWorkspaceNameBytes = 80;  // queue and category names
inline constexpr std::size_t maxCategoryHostBytes = 253;
inline constexpr std::size_t workspaceUUIDBytes = 36;
inline constexpr std::size_t maxReviewApplyJobIds = 100;
inline constexpr std::size_t maxEditJobTargets = 100;
inline constexpr std::size_t maxReviewJobIds = 512;

// What the application can do, as announced to a hello. Built on first use,
// never changed afterwards.
const IPCCapabilities& capabilities();

// `capabilities()` with only `authenticationRequired` replaced.
IPCCapabilities capabilities(bool requiringAuthentication);

// The version a reply names: 1 for any request version below 2, else 2.
std::int64_t responseVersion(std::int64_t requestVersion);

}  // namespace tavro::TavroIPCProtocol
