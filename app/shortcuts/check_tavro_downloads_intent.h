#pragma once
// The shortcut action that reports the downloads' state in one sentence.

#include <string>
#include <string_view>

#include "app/shortcuts/shortcut_model_port.h"

namespace tavro {

struct CheckTavroDownloadsIntent {
    static constexpr std::string_view title = "Get Tavro Downloads Status";

    // "3 active, 1 saved, 12 completed, 0 failed.": active are the active
    // jobs not held, saved the held ones, completed and failed the library's
    // done and error jobs. Throws the port's starting-up error.
    std::string perform(ShortcutModelPort& model) const;

    static std::string sentence(const ShortcutModelPort::JobLists& lists);
};

}  // namespace tavro
