#pragma once
// Cuts one output stream of the extractor into lines as bytes arrive. Bytes
// after the last line feed wait for the rest of their line; a line that never
// ends keeps only its last bytes, so a tool that writes without line feeds
// cannot grow memory without bound.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

namespace ExtractorLineLimits {
// The most bytes kept of a line still waiting for its line feed.
inline constexpr std::size_t maximumPendingBytes = 64 * 1024;
}  // namespace ExtractorLineLimits

class ExtractorLineBuffer {
public:
    explicit ExtractorLineBuffer(std::size_t maximumPendingBytes = ExtractorLineLimits::maximumPendingBytes);

    // The complete lines found after adding `bytes`, without their line
    // feeds (carriage returns are kept). Lines that are not valid UTF-8 are
    // dropped; empty lines are returned as empty lines.
    std::vector<std::string> append(std::string_view bytes);
    // The rest as one last line; nothing when empty or not valid UTF-8.
    std::vector<std::string> flush();

private:
    std::mutex mutex_;
    std::string buffer_;
    std::size_t maximumPendingBytes_;
};

}  // namespace tavro
