#include "app/shortcuts/tavro_shortcut_error.h"

#include <filesystem>

#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {

std::string ShortcutErrorText::of(const std::exception& error) {
    if (const auto* engine = dynamic_cast<const EngineError*>(&error)) return engine->message();
    if (const auto* shortcut = dynamic_cast<const TavroShortcutError*>(&error)) return shortcut->userMessage();
    if (const auto* cancelled = dynamic_cast<const CancellationError*>(&error)) return cancelled->userMessage();
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        // The library's own text names the operation in its words; a user
        // reads the reason and the file.
        std::string text = file->code().message();
        if (!file->path1().empty()) text += ": " + file->path1().string();
        return text + ".";
    }
    return error.what();
}

}  // namespace tavro
