#pragma once
// How the download engine turns the pieces of a segmented download into one
// playable file. The production form runs ffmpeg; substitutes stand in when
// ffmpeg is missing and in tests.

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace tavro {

struct SegmentPlan;

class Remuxer {
public:
    virtual ~Remuxer() = default;

    // `files` holds one file per planned piece, named by the piece's output
    // name, or that name + ".dec" for a decrypted copy. Returns the file
    // written into `outputDirectory`, named after `baseName`.
    virtual std::filesystem::path remux(const SegmentPlan& plan, const std::vector<std::filesystem::path>& files,
                                        const std::filesystem::path& outputDirectory, const std::string& baseName,
                                        std::stop_token token) const = 0;
};

}  // namespace tavro
