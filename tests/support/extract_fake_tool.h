#pragma once
// Stand-in "yt-dlp" programs for the extractor tests: small shell scripts
// that record their arguments and then behave as each test needs (print a
// dump, print progress and write a file, fail with a message, hang, leave a
// descendant holding the pipes).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::testkit {

// Writes `folder`/yt-dlp: a prelude that stores the arguments, one a line, in
// `folder`/args.txt and sets $out to the value after "-o" and $page to the
// last argument; then `body`. Returns the script's path.
std::filesystem::path writeExtractFakeTool(const std::filesystem::path& folder, std::string_view body);

// The lines of a file (empty when missing).
std::vector<std::string> readExtractLines(const std::filesystem::path& file);

}  // namespace tavro::testkit
