/*
 * Writes a shell script that stands in for the downloader, a fixed prelude followed by the test's
 * own body, and reads back line by line the text files such a script leaves.
 */
#include "tests/support/extract_fake_tool.h"

#include <fstream>

#include "tests/support/media_fixture_support.h"

namespace tavro::testkit {

std::filesystem::path writeExtractFakeTool(const std::filesystem::path& folder, std::string_view body) {
    // prev trails one word behind a: for "-o x.mp4 URL", out ends as x.mp4 and page as URL.
    return writeShellScript(folder / "yt-dlp",
                            "here=$(dirname \"$0\")\n"
                            "printf '%s\\n' \"$@\" > \"$here/args.txt\"\n"
                            "out=''; prev=''; page=''\n"
                            "for a in \"$@\"; do if [ \"$prev\" = '-o' ]; then out=\"$a\"; fi; prev=\"$a\"; page=\"$a\"; done\n" +
                                std::string(body));
}

std::vector<std::string> readExtractLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tavro::testkit
