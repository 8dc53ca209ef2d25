// Cuts one clip out of a local media file as the application's trim does:
// the source probed with ffprobe, ffmpeg writing a hidden temporary, the
// result probed, then moved into place under its clip name without
// replacing anything. Prints the clip's path. The benchmarks start it
// exactly the way they start the bare ffmpeg command with the same
// arguments.
//
// Usage: trim_media SOURCE OUTPUT-FOLDER START-SECONDS END-SECONDS frameAccurate|fastKeyframeCopy

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/media/trim.h"
#include "core/media/trim_range.h"
#include "bench/programs/own_peak.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: trim_media SOURCE OUTPUT-FOLDER START-SECONDS END-SECONDS "
                     "frameAccurate|fastKeyframeCopy\n");
        return 2;
    }
    try {
        const auto accuracy = tavro::fromRawValue<tavro::TrimAccuracy>(argv[5]);
        if (!accuracy) throw std::runtime_error(std::string("unknown accuracy ") + argv[5]);
        const tavro::TrimRange range{std::stod(argv[3]), std::stod(argv[4])};
        const std::filesystem::path clip = tavro::MediaEditor::trimMedia(
            "/usr/bin/ffmpeg", argv[1], std::filesystem::path(argv[2]), range, *accuracy, "/usr/bin/ffprobe");
        std::printf("%s\n", clip.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trim_media: %s\n", error.what());
        return 1;
    }
}
