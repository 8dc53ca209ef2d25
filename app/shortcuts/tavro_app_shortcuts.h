#pragma once
// The four shortcut actions as the system offers them: the command word of
// each on Tavro's command line, its title, its two phrases, short title and
// symbol, and the help text that lists them.

#include <array>
#include <string>
#include <string_view>

namespace tavro {

enum class ShortcutAction { download, trim, splitChapters, status };

struct ShortcutEntry {
    ShortcutAction action;
    std::string_view command;  // the first argument that names the action
    std::string_view title;
    std::string_view phraseStart1;  // each phrase is this + the application name
    std::string_view phraseStart2;
    std::string_view shortTitle;
    std::string_view systemImageName;
    std::string_view usage;     // the arguments after the command word
    std::string_view argumentHelp;
};

namespace TavroAppShortcuts {

inline constexpr std::string_view applicationName = "Tavro";

// In the order the system lists them.
extern const std::array<ShortcutEntry, 4> appShortcuts;

// The entry whose command word is `command`; null for any other word.
const ShortcutEntry* entryForCommand(std::string_view command);
const ShortcutEntry& entry(ShortcutAction action);

// "Download media with Tavro" and the like.
std::string phrase(std::string_view start);

// What `Tavro --help` prints.
std::string helpText();

}  // namespace TavroAppShortcuts

}  // namespace tavro
