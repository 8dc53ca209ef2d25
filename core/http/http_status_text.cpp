/*
 * Turns a status into one sentence for the user: a text of its own for known codes, a general one
 * for the rest of the 4xx and 5xx ranges, and a last one for anything else. The number is appended
 * in every case, so a general text still shows which code came.
 */
#include "core/http/http_status_text.h"

#include <string_view>

namespace tavro {
namespace {

// The texts carry no full stop, because the caller adds the number and closes the sentence.
std::string_view meaning(std::int64_t status) {
    switch (status) {
        case 400: return "The server did not understand the request";
        case 401: return "The server asks for a login";
        case 402: return "The server asks for payment";
        case 403: return "The server refused access to this file";
        case 404: return "The server has no file at this address";
        case 405: return "The server does not allow this kind of request here";
        case 407: return "The proxy asks for a login";
        case 408: return "The server gave up waiting for the request";
        case 410: return "The file is no longer on the server";
        case 412: return "The file changed on the server";
        case 416: return "The server could not send the requested part of the file";
        case 429: return "The server is receiving too many requests; try again later";
        case 451: return "The server may not offer this file for legal reasons";
        case 500: return "The server ran into an internal error";
        case 501: return "The server does not support this request";
        case 502: return "The server's gateway received a bad answer";
        case 503: return "The server is unavailable for now";
        case 504: return "The server's gateway timed out";
        default: break;
    }
    // Codes not listed above are judged by range: 599 ends here, 418 in the next test, and 0, 304
    // or 600 in the final text.
    if (status >= 500 && status < 600) return "The server could not answer the request";
    if (status >= 400 && status < 500) return "The server refused the request";
    return "The server gave an answer that cannot be downloaded";
}

}  // namespace

std::string httpStatusSentence(std::int64_t status) {
    std::string sentence(meaning(status));
    sentence += " (HTTP ";
    sentence += std::to_string(status);
    sentence += ").";
    return sentence;
}

}  // namespace tavro
