#pragma once
// The sentence a user reads for an HTTP status a download could not use:
// what the server meant, in words, with the status in brackets for whoever
// reports the problem ("The server has no file at this address (HTTP 404).").
// The bracketed "HTTP <status>" stays in every sentence: retry rules and
// support requests recognise a failure by it.

#include <cstdint>
#include <string>

namespace tavro {

std::string httpStatusSentence(std::int64_t status);

}  // namespace tavro
