#pragma once
// A client whose accepted answers leave their body in a file instead of
// memory, so a whole-file answer of any size costs no memory. The system
// client streams the body while it arrives; any other client's in-memory
// body is written to the file when its answer comes back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/http/http_client.h"

namespace tavro {

struct BodyFileOptions {
    std::filesystem::path file;
    // True: only a 206 body goes to the file. False: a 200 body too.
    bool rangesOnly = true;
    // An HTML answer keeps no body; the caller then refuses it by its headers.
    bool rejectUnexpectedHTML = false;
    // The download was handed over by the browser: fetched anonymously
    // where the client can do so.
    bool browserRouted = false;
    // Bytes written so far and the announced length (0 when none).
    std::function<void(std::int64_t written, std::int64_t announced)> onBytes;
    // A 206 answer to a ranged request goes into this file from the
    // request's offset on, the file's other bytes kept, instead of into
    // `file`: only when its Content-Range starts there and its body is no
    // longer than the range asked for (longer fails as a capped fetch does).
    std::optional<std::filesystem::path> rangeFile;
    // Judges the head of an accepted answer before a byte of its body is
    // written: false keeps no body.
    std::function<bool(std::int64_t status, const HTTPHeaders& headers)> checkHead;
};

// Every answer of the returned client has an empty `data`; an accepted body
// is in `options.file` (or in place in `options.rangeFile`), its size in
// `streamedBodyBytes`. `file` is created or truncated only for an accepted
// answer. The returned client borrows `client`.
std::unique_ptr<HTTPClient> makeBodyFileClient(HTTPClient& client, BodyFileOptions options);

// True for the production client, whose copies stream and route for the browser.
bool isSystemClient(const HTTPClient& client);

// True for a Content-Type of text/html or application/xhtml+xml.
bool isHTMLContentType(const HTTPHeaders& headers);

}  // namespace tavro
