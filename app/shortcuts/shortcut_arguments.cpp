/*
 * Turns a command line into one checked shortcut action, or throws the sentence that says what is
 * wrong with it. parse() picks the action from the first argument, then a Reader steps through the
 * rest while the action's loop decides what each option or positional means. The Reader holds the
 * position, so a loop must take or refuse an option's value before it asks for the next argument.
 * The two file actions share readFileArguments(), which passes options it does not know to a
 * callback.
 */
#include "app/shortcuts/shortcut_arguments.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <limits>
#include <system_error>

#include "app/shortcuts/tavro_app_shortcuts.h"
#include "app/shortcuts/tavro_shortcut_error.h"
#include "core/media/trim_range.h"

namespace tavro {
namespace fs = std::filesystem;

namespace {

constexpr const char* startSentence = "Start time must be a valid non-negative number of seconds.";
constexpr const char* endSentence = "End time must be at least 0.1 seconds after the start time.";

// Callers depend on this not returning: the lines after a refusal use the value that was just
// checked.
[[noreturn]] void refuse(const std::string& sentence) { throw TavroShortcutError::message(sentence); }

// One option or positional argument at a time, for one action.
class Reader {
public:
    Reader(const std::vector<std::string>& arguments, std::string command)
        : arguments_(arguments), command_(std::move(command)) {}

    // False at the end. Fills either `option` (with its "=value" kept apart)
    // or `positional`.
    bool next() {
        // Clearing all three lets callers tell the kinds apart by whether `option` is empty. An
        // empty argument returns true with both texts empty and so counts as a positional.
        option.clear();
        inlineValue.reset();
        positional.clear();
        if (index_ >= arguments_.size()) return false;
        const std::string& argument = arguments_[index_++];
        // Only the first "--" is swallowed. After it everything is positional, including a second
        // "--" or a name such as "-clip.mp4".
        if (!optionsEnded_ && argument == "--") {
            optionsEnded_ = true;
            return next();
        }
        // A lone "-" is too short to be an option and falls through to the positionals, where it
        // can stand for standard input.
        if (!optionsEnded_ && argument.size() > 1 && argument[0] == '-') {
            // Splits at the first "=" only: "--name=a=b" gives the option "--name" and the value
            // "a=b", while "--name=" gives an empty value rather than a missing one.
            const auto equals = argument.find('=');
            option = argument.substr(0, equals);
            if (equals != std::string::npos) inlineValue = argument.substr(equals + 1);
            return true;
        }
        positional = argument;
        return true;
    }

    // Without an inline value this consumes the next argument whatever it looks like, so "--start
    // -5" reads "-5" as the time instead of as an option. `missing` is the sentence thrown when
    // nothing is left.
    std::string value(const std::string& missing) {
        if (inlineValue) return *inlineValue;
        if (index_ >= arguments_.size()) refuse(missing);
        return arguments_[index_++];
    }

    // For flags: "--fast=no" is refused instead of being read as "--fast".
    void noValue() {
        if (inlineValue) refuse(option + " takes no value.");
    }

    [[noreturn]] void unknownOption() const {
        refuse("Tavro " + command_ + " has no option " + option + ". See Tavro --help.");
    }

    std::string option;
    std::optional<std::string> inlineValue;
    std::string positional;

private:
    // Held by reference, so the list must outlive the reader.
    const std::vector<std::string>& arguments_;
    std::string command_;
    // Starts after the command name, which parse() has already used.
    std::size_t index_ = 1;
    bool optionsEnded_ = false;
};

// Reads the file and the shared options of trim and split-chapters; the
// caller handles the rest through `other`.
template <class Other>
ShortcutFile readFileArguments(Reader& reader, std::istream& standardInput, bool& frameAccurate, Other other) {
    std::optional<std::string> file;
    std::optional<std::string> name;
    // `frameAccurate` comes in holding the intent's default, so this records whether the user has
    // chosen. Giving "--fast" twice is accepted; "--fast" followed by "--frame-accurate" is
    // refused.
    bool accuracyGiven = false;
    while (reader.next()) {
        if (!reader.option.empty()) {
            if (reader.option == "--fast" || reader.option == "--frame-accurate") {
                reader.noValue();
                const bool wanted = reader.option == "--frame-accurate";
                if (accuracyGiven && wanted != frameAccurate) refuse("Choose either --fast or --frame-accurate.");
                accuracyGiven = true;
                frameAccurate = wanted;
            } else if (reader.option == "--name") {
                // A repeated "--name" replaces the earlier one.
                name = reader.value("--name needs the media's file name.");
            } else {
                other(reader);
            }
            continue;
        }
        if (file) refuse("Name one media file.");
        file = reader.positional;
    }
    // An empty file argument is refused like a missing one.
    if (!file || file->empty()) refuse("Name the media file, or - to read it from standard input.");
    if (*file == "-") {
        // isatty asks about the process's own descriptor, which says nothing about another stream
        // passed in, so the check applies to std::cin only.
        if (&standardInput == &std::cin && ::isatty(STDIN_FILENO) == 1) {
            refuse("Pipe the media into Tavro when the file is - (standard input is a terminal).");
        }
        return ShortcutFile::ofBytes(standardInput, name.value_or(""));
    }
    if (name) refuse("--name names media read from standard input (-) only.");
    // With an error code the lookup reports failure instead of throwing, and the path is then
    // passed on as typed.
    std::error_code error;
    fs::path absolute = fs::absolute(*file, error);
    return ShortcutFile::atLocation(error ? fs::path(*file) : absolute);
}

}  // namespace

std::optional<double> ShortcutArguments::seconds(const std::string& text) {
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts no leading plus sign, so "+2.5" is read from the "2".
    if (begin != end && *begin == '+') ++begin;
    // The general format reads "1e3" as well as "1000" but no hexadecimal: "0x10" stops after the
    // "0", and the leftover text makes it invalid, as it does for "1.5s".
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (begin == end || error != std::errc() || stop != end) {
        // from_chars answers out of range for 1e999; it is infinite as typed.
        if (error == std::errc::result_out_of_range && stop == end) {
            return *begin == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        }
        return std::nullopt;
    }
    return value;
}

std::optional<ShortcutInvocation> ShortcutArguments::parse(const std::vector<std::string>& arguments,
                                                           std::istream& standardInput) {
    if (arguments.empty()) return std::nullopt;
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h" || first == "help") return ShortcutHelpRequest{};
    const ShortcutEntry* entry = TavroAppShortcuts::entryForCommand(first);
    if (entry == nullptr) return std::nullopt;
    // Help wins over whatever else is wrong with the line. The scan does not know which arguments
    // are values, so "trim --name -h" asks for help too; after "--" the same text is an ordinary
    // argument.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--") break;
        if (arguments[i] == "--help" || arguments[i] == "-h") return ShortcutHelpRequest{};
    }

    Reader reader(arguments, first);
    switch (entry->action) {
        case ShortcutAction::download: {
            DownloadMediaURLIntent intent;
            std::optional<std::string> link;
            bool formatGiven = false;
            while (reader.next()) {
                if (reader.option == "--format") {
                    // Refused even when both formats are the same, unlike a repeated "--fast".
                    if (formatGiven) refuse("Give --format once.");
                    formatGiven = true;
                    const auto format = fromRawValue<ShortcutMediaFormat>(
                        reader.value("--format needs an output format: video, mp3 or m4a."));
                    if (!format) refuse("The output format is one of video, mp3 or m4a.");
                    intent.format = *format;
                } else if (reader.option == "--save-for-later") {
                    reader.noValue();
                    intent.saveForLater = true;
                } else if (!reader.option.empty()) {
                    reader.unknownOption();
                } else {
                    if (link) refuse(DownloadMediaURLIntent::invalidLink);
                    link = reader.positional;
                }
            }
            if (!link) refuse(DownloadMediaURLIntent::invalidLink);
            intent.url = *link;
            // Refuses a bad link while parsing, before the action is run.
            intent.validate();
            return intent;
        }
        case ShortcutAction::trim: {
            TrimLocalMediaIntent intent;
            std::optional<std::string> start;
            std::optional<std::string> end;
            // The callback keeps the times as text. They are converted once the whole line is
            // read, so a missing file is reported before an unreadable time.
            intent.file = readFileArguments(reader, standardInput, intent.frameAccurate, [&](Reader& r) {
                if (r.option == "--start") {
                    if (start) refuse("Give --start once.");
                    start = r.value(startSentence);
                } else if (r.option == "--end") {
                    if (end) refuse("Give --end once.");
                    end = r.value(endSentence);
                } else {
                    r.unknownOption();
                }
            });
            // A time that was not given keeps the intent's default.
            if (start) {
                const auto value = seconds(*start);
                if (!value) refuse(startSentence);
                intent.startSeconds = *value;
            }
            if (end) {
                const auto value = seconds(*end);
                if (!value) refuse(endSentence);
                intent.endSeconds = *value;
            }
            // seconds() lets negative and infinite values through, so the range as a whole is
            // judged here. The error is rethrown as a TavroShortcutError, the type parse() uses
            // for its other refusals.
            try {
                TrimRange{intent.startSeconds, intent.endSeconds}.validate();
            } catch (const std::exception& error) {
                refuse(ShortcutErrorText::of(error));
            }
            return intent;
        }
        case ShortcutAction::splitChapters: {
            SplitMediaChaptersIntent intent;
            // This action adds no options of its own, so whatever the shared reader does not know
            // is refused.
            intent.file = readFileArguments(reader, standardInput, intent.frameAccurate,
                                            [](Reader& r) { r.unknownOption(); });
            return intent;
        }
        case ShortcutAction::status: {
            // The body never reaches a second round: an option gets the unknown-option sentence,
            // anything else the one below. "status --" still passes, since the reader swallows the
            // "--" and ends.
            while (reader.next()) {
                if (!reader.option.empty()) reader.unknownOption();
                refuse("Tavro status takes no arguments.");
            }
            return CheckTavroDownloadsIntent{};
        }
    }
    // Each case above returns or throws, so this is reached only for an action value that the
    // switch does not list.
    return std::nullopt;
}

}  // namespace tavro
