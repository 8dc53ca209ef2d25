#pragma once
// The shortcut action that submits a link to the running application's queue.

#include <string>
#include <string_view>

#include "app/shortcuts/shortcut_media_format.h"
#include "app/shortcuts/shortcut_model_port.h"

namespace tavro {

struct DownloadMediaURLIntent {
    static constexpr std::string_view title = "Download Media with Tavro";
    static constexpr const char* invalidLink =
        "Enter an absolute HTTP or HTTPS URL without embedded credentials or a fragment.";
    static constexpr const char* notQueued = "Download could not be queued.";

    std::string url;
    ShortcutMediaFormat format = ShortcutMediaFormat::video;
    bool saveForLater = false;

    // Throws TavroShortcutError invalidLink unless the link is one the link
    // field would take; checked before anything else.
    void validate() const;

    // Returns the model's trimmed status line, or "Saved for later." /
    // "Queued." when that is empty. Throws TavroShortcutError: the link, the
    // port's starting-up error, or the refusal (the status line, else
    // notQueued).
    std::string perform(ShortcutModelPort& model) const;
};

}  // namespace tavro
