// ffmpeg's progress report is read to prove that an export wrote media time;
// its values echo what the input file declared. Any text must give either
// nothing or a positive, finite number of seconds that one of its
// "out_time_us=" lines states.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/media/ffmpeg_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<double> seconds = tavro::FFmpegRunner::progressOutputSeconds(text);
    if (seconds) {
        if (!std::isfinite(*seconds) || !(*seconds > 0)) std::abort();
        if (text.find("out_time_us=") == std::string_view::npos) std::abort();
    }
    return 0;
}
