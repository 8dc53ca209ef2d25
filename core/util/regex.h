#pragma once
// Regular expressions with ICU syntax and "$1" replacement templates. A
// compiled Regex is immutable and may be shared between threads. A search
// that exhausts the matcher's backtracking limit throws std::runtime_error
// rather than reading as "no match".

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class Regex {
public:
    enum Option : unsigned {
        None = 0,
        CaseInsensitive = 1u << 0,
        DotMatchesLineSeparators = 1u << 1,
        AnchorsMatchLines = 1u << 2,
    };

    struct Match {
        std::size_t begin = 0;  // byte offsets into the searched text
        std::size_t end = 0;
        std::vector<std::optional<std::string>> groups;  // [0] is the whole match
    };

    // Throws std::invalid_argument when the pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned options = None);
    ~Regex();
    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool matchesWhole(std::string_view text) const;
    bool contains(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;
    std::vector<Match> allMatches(std::string_view text) const;
    // Replaces every match; "$1" in the template is group 1, "\$" a dollar.
    // Throws std::invalid_argument for a template naming a group the pattern
    // lacks or a "$" followed by neither a digit nor "{name}".
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace tavro
