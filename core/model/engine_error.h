#pragma once
// The one error of download work: probing, planning, fetching, joining,
// checking, publishing and admitting a download all throw it. Its code travels
// in the local protocol's error replies; its message is the sentence a user
// reads; isRetryable() decides whether a failed transfer may be repeated.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

class EngineError : public std::exception {
public:
    enum class Case {
        drm,
        live,
        expired,
        badManifest,
        http,
        remux,
        unsupported,
        loginRequired,
        extractorOutdated,
        cancelled,
        waitingToStart,
        previouslyDownloaded,
    };

    // Payload cases carry the raiser's message; the three fieldless cases
    // (cancelled, waitingToStart, previouslyDownloaded) ignore `message`.
    EngineError(Case kind, std::string message);

    static EngineError drm(std::string message) { return {Case::drm, std::move(message)}; }
    static EngineError live(std::string message) { return {Case::live, std::move(message)}; }
    static EngineError expired(std::string message) { return {Case::expired, std::move(message)}; }
    static EngineError badManifest(std::string message) { return {Case::badManifest, std::move(message)}; }
    static EngineError http(std::string message) { return {Case::http, std::move(message)}; }
    static EngineError remux(std::string message) { return {Case::remux, std::move(message)}; }
    static EngineError unsupported(std::string message) { return {Case::unsupported, std::move(message)}; }
    static EngineError loginRequired(std::string message) { return {Case::loginRequired, std::move(message)}; }
    static EngineError extractorOutdated(std::string message) {
        return {Case::extractorOutdated, std::move(message)};
    }
    static EngineError cancelled() { return {Case::cancelled, {}}; }
    static EngineError waitingToStart() { return {Case::waitingToStart, {}}; }
    static EngineError previouslyDownloaded() { return {Case::previouslyDownloaded, {}}; }

    Case kind() const { return kind_; }
    bool is(Case c) const { return kind_ == c; }
    // The user-facing sentence (the payload, or the fixed text of a fieldless case).
    const std::string& message() const { return message_; }
    const std::string& userMessage() const { return message_; }
    // The case name, e.g. "badManifest".
    std::string code() const;
    // What a library or tool below said about the failure in its own words
    // (libcurl's error text, say): for the diagnostics log only, redacted
    // there, never shown. Empty when there is none. Not part of equality.
    const std::string& diagnostic() const { return diagnostic_; }
    EngineError withDiagnostic(std::string diagnostic) const {
        EngineError copy = *this;
        copy.diagnostic_ = std::move(diagnostic);
        return copy;
    }
    bool isRetryable() const;

    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const EngineError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    Case kind_;
    std::string message_;
    std::string diagnostic_;
};

std::string_view caseName(EngineError::Case c);

// Inside the core, work that stops because it was cancelled throws
// CancellationError; the download engine reports it to its callers as
// EngineError cancelled. Both are cancellation, and code that must tell it
// from a failure asks these, never the message.
bool isCancellation(const std::exception& error);
// The same for a stored failure; false for an empty one or one that is not a
// std::exception.
bool isCancellation(std::exception_ptr error);

}  // namespace tavro
