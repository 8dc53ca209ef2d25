#include "core/extract/yt_dlp_helpers.h"

#include <array>
#include <charconv>

#include "core/util/text.h"

namespace tavro {

namespace {

// Year, month, day; absent when the text is not a release version.
std::optional<std::array<int, 3>> releaseDate(std::string_view version) {
    std::array<int, 3> parts{};
    std::size_t position = 0;
    for (int i = 0; i < 3; ++i) {
        const auto dot = version.find('.', position);
        // Year and month must be followed by a dot; the day may end the text
        // or be followed by a build number.
        if (i < 2 && dot == std::string_view::npos) return std::nullopt;
        const std::string_view piece =
            version.substr(position, dot == std::string_view::npos ? std::string_view::npos : dot - position);
        if (piece.empty()) return std::nullopt;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
        if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
        position = dot == std::string_view::npos ? version.size() : dot + 1;
    }
    return parts;
}

}  // namespace

bool ytDlpVersionAtLeast(std::string_view version, std::string_view since) {
    const std::string trimmedVersion = text::trimmed(version);
    auto have = releaseDate(trimmedVersion);
    auto need = releaseDate(since);
    if (!have || !need) return false;
    return *have >= *need;
}

}  // namespace tavro
