#pragma once
// A body longer than the cap of its fetch: a byte-capped fetch held in
// memory, or a streamed ranged answer that runs past its range. To its
// callers it is the capped fetch's EngineError badManifest with the capped
// fetch's sentence; a caller that must tell an oversized body from a bad
// document or a refused probe result catches this type, never the sentence.

#include "core/model/engine_error.h"

namespace tavro {

namespace ProbeFetch {
// The sentence of a capped fetch whose body was larger than its cap.
inline constexpr const char* tooLargeMessage = "Available quality metadata is invalid or too large.";
}  // namespace ProbeFetch

class BodyOverCapError : public EngineError {
public:
    BodyOverCapError() : EngineError(Case::badManifest, ProbeFetch::tooLargeMessage) {}
};

}  // namespace tavro
