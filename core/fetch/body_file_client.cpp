#include "core/fetch/body_file_client.h"

#include <utility>

#include "core/fetch/fetch_files.h"
#include "core/http/system_http_client.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// Gives an in-memory client the file behaviour of the system client's
// streaming copies.
class FileSinkHTTPClient final : public HTTPClient {
public:
    FileSinkHTTPClient(HTTPClient& client, BodyFileOptions options) : client_(client), options_(std::move(options)) {}

    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override {
        HTTPResponse response = client_.data(request, token);
        const bool isHead = ascii::equalsIgnoringCase(request.method, "HEAD");
        const bool accepted = response.status == 206 || (response.status == 200 && !options_.rangesOnly);
        std::string body = std::move(response.data);
        response.data.clear();
        if (isHead || !accepted) return response;
        if (options_.rejectUnexpectedHTML && isHTMLContentType(response.headers)) return response;
        writeFileAtomically(options_.file, body);
        response.streamedBodyBytes = static_cast<std::int64_t>(body.size());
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
        if (options.browserRouted) {
            std::optional<std::filesystem::path> file;
            if (!options.file.empty()) file = options.file;
            return std::make_unique<SystemHTTPClient>(
                system->forBrowserRouting(std::move(file), options.rangesOnly, std::move(options.onBytes)));
        }
        return std::make_unique<SystemHTTPClient>(system->streamingTo(
            options.file, options.rangesOnly, options.rejectUnexpectedHTML, std::move(options.onBytes)));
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
