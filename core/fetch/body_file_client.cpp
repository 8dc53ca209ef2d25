/*
 * Wraps an HTTP client so that accepted response bodies end up in a file and the returned response
 * carries none. A system client yields a streaming copy of itself configured from the options. For
 * another client, a wrapper takes the complete body from memory, runs its checks on status, type
 * and size, and only then writes.
 */
#include "core/fetch/body_file_client.h"

#include <utility>

#include "core/fetch/fetch_files.h"
#include "core/http/body_over_cap_error.h"
#include "core/http/range_validation.h"
#include "core/http/system_http_client.h"
#include "core/model/engine_error.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// Gives an in-memory client the file behaviour of the system client's
// streaming copies.
class FileSinkHTTPClient final : public HTTPClient {
public:
    // The client is kept by reference, so it must outlive this wrapper.
    FileSinkHTTPClient(HTTPClient& client, BodyFileOptions options) : client_(client), options_(std::move(options)) {}

    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override {
        HTTPResponse response = client_.data(request, token);
        const bool isHead = ascii::equalsIgnoringCase(request.method, "HEAD");
        const bool accepted = response.status == 206 || (response.status == 200 && !options_.rangesOnly);
        // The body is taken out before the checks, so each early return hands back status and
        // headers with empty data and leaves the disk untouched. The clear is needed because a
        // moved-from string has no guaranteed content.
        std::string body = std::move(response.data);
        response.data.clear();
        if (isHead || !accepted) return response;
        if (options_.rejectUnexpectedHTML && isHTMLContentType(response.headers)) return response;
        // A 206 without a range file or a requested range is written to the plain output file
        // instead.
        const bool inPlace = response.status == 206 && options_.rangeFile && request.range;
        // What the system client's transfer refuses before writing.
        if (inPlace && request.range->length > 0 && static_cast<std::int64_t>(body.size()) > request.range->length) {
            throw BodyOverCapError();
        }
        if (options_.checkHead && !options_.checkHead(response.status, response.headers)) return response;
        if (inPlace) {
            const auto range = HTTPRangeResponseValidator::rangeAt(response.headers, request.range->offset);
            if (!range) return response;
            // The range end is inclusive: 100 to 199 allows 199 - 100 + 1 = 100 bytes, and 101
            // throws. A shorter body passes and is written as it is.
            if (static_cast<std::int64_t>(body.size()) > range->end - range->start + 1) throw BodyOverCapError();
        }
        if (inPlace) {
            writeFileAt(*options_.rangeFile, request.range->offset, body);
        } else {
            writeFileAtomically(options_.file, body);
        }
        response.streamedBodyBytes = static_cast<std::int64_t>(body.size());
        // Progress arrives as one call for the whole body, after the write; a total of 0 means the
        // length is unknown.
        if (options_.onBytes && !body.empty()) {
            options_.onBytes(static_cast<std::int64_t>(body.size()), response.contentLength.value_or(0));
        }
        return response;
    }

private:
    HTTPClient& client_;
    BodyFileOptions options_;
};

}  // namespace

std::unique_ptr<HTTPClient> makeBodyFileClient(HTTPClient& client, BodyFileOptions options) {
    if (const auto* system = dynamic_cast<const SystemHTTPClient*>(&client)) {
        SystemHTTPClient::StreamOptions stream;
        // An empty path leaves the stream's file unset.
        if (!options.file.empty()) stream.file = options.file;
        stream.rangesOnly = options.rangesOnly;
        // A browser-routed copy is anonymous and never refuses by type.
        stream.anonymousBrowserRoute = options.browserRouted;
        stream.rejectUnexpectedHTML = options.rejectUnexpectedHTML && !options.browserRouted;
        stream.onBytes = std::move(options.onBytes);
        stream.rangeFile = std::move(options.rangeFile);
        stream.checkHead = std::move(options.checkHead);
        return std::make_unique<SystemHTTPClient>(system->streaming(std::move(stream)));
    }
    return std::make_unique<FileSinkHTTPClient>(client, std::move(options));
}

bool isSystemClient(const HTTPClient& client) { return dynamic_cast<const SystemHTTPClient*>(&client) != nullptr; }

bool isHTMLContentType(const HTTPHeaders& headers) {
    const auto value = headerValue(headers, "Content-Type");
    if (!value) return false;
    std::string_view text = *value;
    // The first non-empty piece before a ";".
    std::string_view first;
    // Leading empty pieces are skipped, so ";text/html" still counts as HTML. A piece of blanks is
    // not empty: " ;text/html" stops there, trims to nothing and answers false.
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        std::string_view piece = text.substr(0, semicolon);
        if (!piece.empty()) {
            first = piece;
            break;
        }
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
    const std::string type = ascii::lowercased(text::trimmed(first));
    return type == "text/html" || type == "application/xhtml+xml";
}

}  // namespace tavro
