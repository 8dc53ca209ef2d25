#pragma once
// Runs a tool (ffmpeg, ffprobe, openssl, nginx) directly, without a shell,
// for the HLS tests; and makes the private temporary folders they work in.

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::testing {

struct HlsToolResult {
    int exitStatus = -1;  // -1 when killed by a signal
    std::string out;      // standard output
    std::string err;      // standard error
};

// Waits for the tool to end. Standard input is the null device.
HlsToolResult runHlsTool(const std::vector<std::string>& argv);

// A fresh folder under the system temporary folder, removed with its
// contents when the object goes.
class HlsTempFolder {
public:
    HlsTempFolder();
    ~HlsTempFolder();
    HlsTempFolder(const HlsTempFolder&) = delete;
    HlsTempFolder& operator=(const HlsTempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavro::testing
