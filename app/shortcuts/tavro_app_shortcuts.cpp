/*
 * Holds the table of shortcut actions and derives the command lookup, the spoken phrases and the
 * help text from it, so a change to a row shows up in all of them. The lookups return a pointer or
 * reference into the table itself, which lives as long as the program, so callers need not copy
 * the row.
 */
#include "app/shortcuts/tavro_app_shortcuts.h"

namespace tavro {

// Values are positional and follow the field order of ShortcutEntry; many neighbours are string
// views, so a swapped pair would still compile. Phrase starts end in a space because phrase() adds
// the name directly: "Cut video clip with " becomes "Cut video clip with Tavro". Each argumentHelp
// line carries its own indent and newline, as helpText() appends it unchanged.
const std::array<ShortcutEntry, 4> TavroAppShortcuts::appShortcuts = {{
    {ShortcutAction::download, "download", "Download Media with Tavro", "Download media with ", "Save video with ",
     "Download Media", "arrow.down.circle", "LINK [--format video|mp3|m4a] [--save-for-later]",
     "    LINK               an absolute http or https link without credentials or fragment\n"
     "    --format FORMAT    Output Format: video (as fetched, the default), mp3 or m4a\n"
     "    --save-for-later   save the download instead of starting it\n"},
    {ShortcutAction::trim, "trim", "Trim Media Clip", "Trim media clip with ", "Cut video clip with ",
     "Trim Media Clip", "scissors", "FILE [--start SECONDS] [--end SECONDS] [--fast] [--name NAME]",
     "    FILE               the media file; the clip is written beside it\n"
     "    --start SECONDS    Start Time (Seconds), 0 by default\n"
     "    --end SECONDS      End Time (Seconds); to the end of the media by default\n"
     "    --fast             copy from keyframes instead of a frame-accurate cut\n"
     "    --name NAME        the file name of media read from standard input\n"},
    {ShortcutAction::splitChapters, "split-chapters", "Split Media by Chapters", "Split media chapters with ",
     "Split video by chapters in ", "Split Chapters", "rectangle.split.3x1", "FILE [--fast] [--name NAME]",
     "    FILE               the media file; its chapters go into a new folder beside it\n"
     "    --fast             copy from keyframes instead of frame-accurate cuts\n"
     "    --name NAME        the file name of media read from standard input\n"},
    {ShortcutAction::status, "status", "Get Tavro Downloads Status", "Get downloads status in ",
     "Check Tavro downloads in ", "Downloads Status", "list.bullet.rectangle", "", ""},
}};

const ShortcutEntry* TavroAppShortcuts::entryForCommand(std::string_view command) {
    for (const auto& entry : appShortcuts) {
        // Exact comparison, so "trim" finds its row while "Trim" or "trim " gives null.
        if (entry.command == command) return &entry;
    }
    return nullptr;
}

const ShortcutEntry& TavroAppShortcuts::entry(ShortcutAction action) {
    for (const auto& entry : appShortcuts) {
        if (entry.action == action) return entry;
    }
    // Reached only for an action that has no row. A reference cannot be null, so the first row,
    // download, is returned; reordering the table changes this fallback.
    return appShortcuts.front();
}

std::string TavroAppShortcuts::phrase(std::string_view start) {
    return std::string(start) + std::string(applicationName);
}

std::string TavroAppShortcuts::helpText() {
    std::string text =
        "Usage: Tavro [LINK...]\n"
        "       Tavro ACTION [ARGUMENTS]\n"
        "\n"
        "Without an action Tavro opens its window and reviews the links; a running Tavro\n"
        "takes them into its window instead, or says why it did not.\n"
        "\n"
        "Shortcut actions:\n";
    // Table order is the order of the help. The trim row starts with "Tavro trim FILE [--start
    // SECONDS]" and so on, then its title with both phrases in quotes, then its argument lines.
    for (const auto& entry : appShortcuts) {
        text += "\n  Tavro " + std::string(entry.command);
        // The status row has no usage; skipping the separator keeps its line at "  Tavro status"
        // without a trailing space.
        if (!entry.usage.empty()) text += " " + std::string(entry.usage);
        text += "\n    " + std::string(entry.title) + " (\"" + phrase(entry.phraseStart1) + "\", \"" +
                phrase(entry.phraseStart2) + "\")\n";
        text += entry.argumentHelp;
    }
    text +=
        "\n"
        "For trim and split-chapters, FILE \"-\" reads the media from standard input; it is\n"
        "named NAME (\"media.mp4\" by default) and the result goes into the download folder.\n"
        "A download with no Tavro running stays until its file is saved, showing its\n"
        "progress; Ctrl+C pauses it, and the same command later resumes it.\n"
        "Each action prints what it made, or its error on standard error with a non-zero\n"
        "exit status (2 for arguments it cannot take).\n";
    return text;
}

}  // namespace tavro
