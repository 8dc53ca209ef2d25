#pragma once
// The standard-error lines of one extractor run, kept for classifying a
// failure. Only the last bytes are kept: the tool's final words decide, and a
// tool that floods its error stream cannot grow memory without bound.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace tavro {

namespace ExtractorErrorLogLimits {
inline constexpr std::size_t maximumBytes = 64 * 1024;
}  // namespace ExtractorErrorLogLimits

class ExtractorErrorLog {
public:
    explicit ExtractorErrorLog(std::size_t maximumBytes = ExtractorErrorLogLimits::maximumBytes);

    // Adds the line and a line feed, dropping the oldest bytes beyond the cap.
    void appendLine(std::string_view line);
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::size_t maximumBytes_;
};

}  // namespace tavro
