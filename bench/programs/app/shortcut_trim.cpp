// The application's command-line shortcut actions alone, without its window:
// exactly what `Tavro trim ...` runs before anything else. The trim race
// starts it the way it starts the bare ffmpeg command.
//
// Usage: shortcut_trim trim FILE --start SECONDS --end SECONDS [--fast]

#include "app/shortcuts/shortcut_command_line.h"
#include "bench/programs/own_peak.h"

int main(int argc, char** argv) {
    const auto status = tavro::ShortcutCommandLine::runShortcutAction(argc, argv);
    return status ? *status : 2;
}
