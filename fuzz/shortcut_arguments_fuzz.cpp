// Reads arbitrary bytes as a command line of Tavro (arguments split at NUL,
// as the kernel hands them over). Every outcome is an action, the window's
// own start or a refusal with a sentence; a trim that is taken holds a range
// the media tool accepts, and a download a link the link field takes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/shortcuts/shortcut_arguments.h"
#include "app/shortcuts/tavro_shortcut_error.h"
#include "core/media/trim_range.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::istringstream none;
    try {
        const auto invocation = tavro::ShortcutArguments::parse(arguments, none);
        if (!invocation) return 0;
        if (const auto* trim = std::get_if<tavro::TrimLocalMediaIntent>(&*invocation)) {
            tavro::TrimRange{trim->startSeconds, trim->endSeconds}.validate();
        }
        if (const auto* download = std::get_if<tavro::DownloadMediaURLIntent>(&*invocation)) download->validate();
    } catch (const tavro::TavroShortcutError& error) {
        require(!error.userMessage().empty());
    }
    return 0;
}
