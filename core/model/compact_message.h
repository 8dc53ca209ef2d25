#pragma once
// The one-line form of a long message: what labels show and what the retry
// judgement of engine errors reads.

#include <cstddef>
#include <optional>
#include <string>

namespace tavro {

// Longest compact message, in user-perceived characters.
inline constexpr std::size_t MaxMessageChars = 240;

// Absent for an absent or blank message; otherwise the last line that mentions
// "error" (any case), or the last line when none does, trimmed of spaces and
// tabs and cut to MaxMessageChars with a trailing "…".
std::optional<std::string> compactMessage(const std::optional<std::string>& message);

}  // namespace tavro
