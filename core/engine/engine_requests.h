#pragma once
// The engine's own GETs: playlist and manifest texts and AES-128 keys. Only a
// 200 answer is accepted, after the retries of a 429 or 5xx; every body is
// capped while it arrives, so a server can never make the engine hold more
// than the cap, however large the answer it announces or sends.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/engine/engine.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/model/source.h"
#include "core/util/url.h"

namespace tavro {

namespace EngineRequestLimits {
// Attempts of every playlist, manifest and key request.
inline constexpr int attempts = 3;
// A key is 16 bytes; a larger answer is refused without being held. The cap
// leaves room for the small error page of a refused key, so that its status,
// not its size, is what the user is told.
inline constexpr std::int64_t maximumKeyAnswerBytes = 64 * 1024;
}  // namespace EngineRequestLimits

namespace EngineRequestMessages {
inline constexpr const char* notUTF8 = "manifest is not UTF-8";
inline constexpr const char* unsupportedScheme = "unsupported URL scheme";
inline constexpr const char* wrongKeyLength = "AES-128 key must be 16 bytes";
// "manifest exceeded 8388608 bytes"
std::string manifestTooLarge();
}  // namespace EngineRequestMessages

namespace EngineRequests {

// The source's URL when it parses and has a scheme; otherwise an https URL
// under the reserved domain "invalid", which no request can reach.
Url manifestURL(const Source& source);

// Sends `request` through the retry loop (a 429 or 5xx is repeated while
// attempts remain) and returns the answer when its status is exactly 200.
// Any other status throws `label` + the status in words (http_status_text.h):
// EngineError expired for 401 and 403, EngineError http otherwise. With `maximumBytes` the body is
// capped while it arrives and a larger one throws EngineError badManifest
// (the capped fetch's sentence). Transport failures and cancellation leave as
// the retry loop throws them.
HTTPResponse fetchWithRetry(const Engine& engine, const HTTPRequest& request, std::string_view label,
                            int maxAttempts, std::optional<std::int64_t> maximumBytes, std::stop_token token);

// The text at `url`, or at the source's manifest URL when none is given,
// requested with the source's headers for that URL. Throws as fetchWithRetry
// with an empty label, and EngineError badManifest "manifest exceeded
// 8388608 bytes" for a larger body (stopped while it arrives) and "manifest
// is not UTF-8". The text is returned as it came.
std::string fetchText(const Engine& engine, const Source& source, const std::optional<Url>& url,
                      std::stop_token token);

// The 16 bytes of the AES-128 key at `uri`, requested with the source's
// headers for it. Throws EngineError badManifest "unsupported URL scheme"
// before any request for a scheme other than http or https (in any case),
// as fetchWithRetry with the label "key ", and EngineError badManifest
// "AES-128 key must be 16 bytes" for an answer of another length.
std::string fetchKey(const Engine& engine, const Source& source, const Url& uri, std::stop_token token);

}  // namespace EngineRequests
}  // namespace tavro
