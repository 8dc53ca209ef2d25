#pragma once
// Tavro's command-line shortcut actions: `Tavro ACTION [ARGUMENTS]` and
// `Tavro --help`. The trim and chapter-split actions run in the process that
// was started, whether or not a Tavro is already running: they need only
// the media tools. The download and status actions need the running
// application's model (ShortcutModelPort): a running Tavro's, reached over
// its instance socket, else one this process makes without a window.

#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/shortcuts/shortcut_arguments.h"
#include "app/shortcuts/shortcut_model_port.h"
#include "app/shortcuts/shortcut_tools.h"

namespace tavro {

namespace ShortcutExit {
inline constexpr int success = 0;
inline constexpr int failed = 1;     // the action ran and failed
inline constexpr int usage = 2;      // arguments the action cannot take
inline constexpr int interruptedBase = 128;  // + the signal that stopped it
}  // namespace ShortcutExit

namespace ShortcutCommandLine {

// The exit status when argv names an action or asks for help, after running
// it (output on standard output, the error's sentence on standard error);
// absent when argv is the window's own start. Reads the environment and the
// application's paths only when an action is named. The download and status
// actions go to the running Tavro, or run on a model of this process's own
// when none runs (ShortcutInstance).
std::optional<int> runShortcutAction(int argc, char** argv);

// Runs one parsed action; `model` null when no model can be reached.
int run(const ShortcutInvocation& invocation, const ShortcutTools& tools, ShortcutModelPort* model,
        std::ostream& out, std::ostream& err, std::stop_token token = {});

}  // namespace ShortcutCommandLine

}  // namespace tavro
