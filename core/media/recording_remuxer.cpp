/*
 * Joins the pieces in the order given by collecting all their bytes in memory first and writing
 * them out in one go, so memory use grows with the size of the whole.
 */
#include "core/media/recording_remuxer.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace tavro {

std::filesystem::path RecordingRemuxer::remux(const SegmentPlan&, const std::vector<std::filesystem::path>& files,
                                              const std::filesystem::path& outputDirectory,
                                              const std::string& baseName, std::stop_token) const {
    std::filesystem::create_directories(outputDirectory);
    const std::filesystem::path output = outputDirectory / (baseName + ".mp4");
    std::string bytes;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An existing file of this name is emptied. If no piece could be read, the result is an empty
    // file, and its path is still returned.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what the stream still buffers, so the state is tested only afterwards; a
    // full disk may show up no earlier than here.
    out.close();
    if (!out) {
        throw std::filesystem::filesystem_error("could not write the joined file", output,
                                                std::make_error_code(std::errc::io_error));
    }
    return output;
}

}  // namespace tavro
