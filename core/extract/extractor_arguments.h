#pragma once
// The pieces of the extractor's command lines that depend on the user's
// choice: format selectors, the output template, the page link itself, and
// the names under which a finished download is looked for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/media_output.h"
#include "core/util/url.h"

namespace tavro::ExtractorArguments {

// The link handed to the tool: only an absolute http or https URL with a
// host, so a search prefix or a local file can never be read as a page.
std::optional<std::string> pageArgument(const Url& pageURL);

// "-f" and a selector for the best video of at most `height` lines. Throws
// EngineError badManifest "invalid explicit height limit" outside 1...16384.
std::vector<std::string> heightLimitSelector(std::int64_t height);

// "-f" and a selector for one format id with the best audio; absent for an
// id that is empty, "page", starts with "-" or holds a space.
std::optional<std::vector<std::string>> formatSelector(std::string_view formatId);

// The "-o" template: the folder and stem with every "%" doubled, so only the
// appended ".%(ext)s" is read as a field.
std::string outputTemplate(const std::filesystem::path& outputDirectory, std::string_view baseName);

// The status link without its trailing "/video/N", for the microblog
// service's hosts; absent for any other link.
std::optional<Url> twitterStatusURLWithoutVideoIndex(const Url& pageURL);

// The extensions a finished download is looked for under, in order.
std::vector<std::string> candidateExtensions(const std::optional<MediaOutput>& output);

// Whether a file the tool left under the stem is a media result rather than
// a thumbnail, subtitle, partial download or other side file.
bool isMediaResultName(std::string_view fileName, std::string_view baseName);

}  // namespace tavro::ExtractorArguments
