#pragma once
// What a failed download attempt leaves on its row. The engine's own errors
// keep their sentence and case (what a library below said in its own words,
// their diagnostic(), goes to the log, redacted); a cancellation reads
// "cancelled"; any other
// failure (a library's or a tool's exception) shows one fixed sentence,
// since its text may carry links with their tokens, and its text goes to
// the diagnostics log only, redacted.

#include <exception>
#include <optional>
#include <string>

namespace tavro {

struct AttemptFailure {
    std::string message;  // the row's sentence
    std::string code;     // the engine's case name, "cancelled" or "error"
    // The redacted text of a failure that is not the engine's own, or of an
    // engine error's diagnostic, for the diagnostics log; absent otherwise.
    std::optional<std::string> detail;

    bool operator==(const AttemptFailure&) const = default;
};

// Never throws; takes any exception, also one not derived from
// std::exception.
AttemptFailure describeAttemptFailure(const std::exception_ptr& failure);

}  // namespace tavro
