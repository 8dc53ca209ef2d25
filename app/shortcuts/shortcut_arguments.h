#pragma once
// Reading a shortcut action from Tavro's command line:
//   Tavro download LINK [--format video|mp3|m4a] [--save-for-later]
//   Tavro trim FILE [--start SECONDS] [--end SECONDS] [--fast] [--name NAME]
//   Tavro split-chapters FILE [--fast] [--name NAME]
//   Tavro status
//   Tavro --help
// Options take their value as the next argument or after "="; "--" ends the
// options. Seconds are plain decimal numbers read the same in every locale.
// FILE "-" stands for the media's bytes on standard input, named by --name.

#include <istream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shortcuts/check_tavro_downloads_intent.h"
#include "app/shortcuts/download_media_url_intent.h"
#include "app/shortcuts/split_media_chapters_intent.h"
#include "app/shortcuts/trim_local_media_intent.h"

namespace tavro {

struct ShortcutHelpRequest {};

using ShortcutInvocation = std::variant<ShortcutHelpRequest, DownloadMediaURLIntent, TrimLocalMediaIntent,
                                        SplitMediaChaptersIntent, CheckTavroDownloadsIntent>;

namespace ShortcutArguments {

// `arguments` without the program path. Absent when the first argument names
// no action and asks for no help (the window's own start, links to hand
// over). Throws TavroShortcutError with the sentence for arguments an action
// cannot take: times through TrimRange's own sentences, a link through the
// download's. A FILE other than "-" is made absolute against the current
// folder; "-" reads `standardInput`.
std::optional<ShortcutInvocation> parse(const std::vector<std::string>& arguments, std::istream& standardInput);

// A number of seconds as typed: the whole text one decimal number (no
// locale, no hexadecimal); absent otherwise. Infinite and NaN spellings are
// read as such, for TrimRange to refuse with its own sentence.
std::optional<double> seconds(const std::string& text);

}  // namespace ShortcutArguments

}  // namespace tavro
