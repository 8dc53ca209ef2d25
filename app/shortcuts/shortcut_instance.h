#pragma once
// Where the download and status actions run when Tavro is started with one
// of them: a Tavro that is already running (it holds the instance lock)
// gets the action over its instance socket, runs it on its own model and
// answers with what it printed and its exit status; with none running, this
// process takes the lock and runs the action without a window, and ends
// when the action has. A download runs on a model of its own and is
// followed to its end (ShortcutDownloadFollow), Ctrl+C pausing it; the
// status only reads the job file (ShortcutLibraryReader) and starts
// nothing. Meanwhile it is the running Tavro: a download's later action
// starts are handed to it (a status's are refused with
// ShortcutInstanceTexts::readingOnly), and a later window start is told
// that this Tavro has no window.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "app/shortcuts/shortcut_arguments.h"

namespace tavro {

namespace ShortcutInstanceTexts {
inline constexpr std::string_view readingOnly =
    "Tavro is reading its downloads for a status command without its window and did not take this action. Run it "
    "again in a moment.";
}  // namespace ShortcutInstanceTexts

namespace ShortcutInstance {

// Runs `invocation` (a download or status action parsed from `arguments`,
// the command line without the program path) and returns the exit status;
// the action's output goes to `out`, its error sentence to `err`.
int runModelAction(const ShortcutInvocation& invocation, const std::vector<std::string>& arguments, int argc,
                   char** argv, std::ostream& out, std::ostream& err);

}  // namespace ShortcutInstance

}  // namespace tavro
