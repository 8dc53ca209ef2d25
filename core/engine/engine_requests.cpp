#include "core/engine/engine_requests.h"

#include "core/crypto/aes128_identity.h"
#include "core/http/http_retry.h"
#include "core/http/http_status_text.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// No request can reach a host under "invalid" (RFC 2606).
constexpr std::string_view unreachableManifest = "https://manifest.invalid/";

bool isWebScheme(const Url& url) {
    const std::string scheme = url.lowercasedScheme();
    return scheme == "http" || scheme == "https";
}

HTTPRequest getRequest(const Source& source, const Url& url) {
    return HTTPRequest{.url = url, .headers = HeaderBuilder::headers(source, url)};
}

}  // namespace

std::string EngineRequestMessages::manifestTooLarge() {
    return "manifest exceeded " + std::to_string(EngineLimits::maxManifestBytes) + " bytes";
}

namespace EngineRequests {

Url manifestURL(const Source& source) {
    if (auto parsed = Url::parse(source.url); parsed && parsed->scheme) return *parsed;
    return *Url::parse(unreachableManifest);
}

HTTPResponse fetchWithRetry(const Engine& engine, const HTTPRequest& request, std::string_view label,
                            int maxAttempts, std::optional<std::int64_t> maximumBytes, std::stop_token token) {
    HTTPResponse response =
        HTTPRetry::data(request, engine.client(), engine.sleeper(), maxAttempts, maximumBytes, {}, std::move(token));
    if (response.status == 200) return response;
    const std::string message = std::string(label) + httpStatusSentence(response.status);
    if (response.status == 401 || response.status == 403) throw EngineError::expired(message);
    throw EngineError::http(message);
}

std::string fetchText(const Engine& engine, const Source& source, const std::optional<Url>& url,
                      std::stop_token token) {
    const Url target = url ? *url : manifestURL(source);
    HTTPResponse response;
    try {
        response = fetchWithRetry(engine, getRequest(source, target), "", EngineRequestLimits::attempts,
                                  EngineLimits::maxManifestBytes, std::move(token));
    } catch (const EngineError& error) {
        // A capped fetch refuses with badManifest only for a body past its cap.
        if (error.is(EngineError::Case::badManifest)) {
            throw EngineError::badManifest(EngineRequestMessages::manifestTooLarge());
        }
        throw;
    }
    if (static_cast<std::int64_t>(response.data.size()) > EngineLimits::maxManifestBytes) {
        throw EngineError::badManifest(EngineRequestMessages::manifestTooLarge());
    }
    if (!text::isValidUtf8(response.data)) throw EngineError::badManifest(EngineRequestMessages::notUTF8);
    return std::move(response.data);
}

std::string fetchKey(const Engine& engine, const Source& source, const Url& uri, std::stop_token token) {
    if (!isWebScheme(uri)) throw EngineError::badManifest(EngineRequestMessages::unsupportedScheme);
    HTTPResponse response;
    try {
        response = fetchWithRetry(engine, getRequest(source, uri), "Encryption key: ", EngineRequestLimits::attempts,
                                  EngineRequestLimits::maximumKeyAnswerBytes, std::move(token));
    } catch (const EngineError& error) {
        if (error.is(EngineError::Case::badManifest)) {
            throw EngineError::badManifest(EngineRequestMessages::wrongKeyLength);
        }
        throw;
    }
    if (response.data.size() != Aes128Limits::keyBytes) throw EngineError::badManifest(EngineRequestMessages::wrongKeyLength);
    return std::move(response.data);
}

}  // namespace EngineRequests
}  // namespace tavro
