#pragma once
// Whether this process was started only to run a shortcut action, so the
// start-up leaves the application in the background. Only names are looked
// at: an environment variable whose name holds "APP_INTENTS" or
// "APPINTENTS", or an argument (the program path included) that holds
// "appintents", each compared without regard to case. Values of the
// environment are never read.

#include <string>
#include <vector>

namespace tavro::TavroShortcutLaunchDetector {

// Computed afresh from the process's environment and /proc/self/cmdline.
bool isBackgroundIntentLaunch();

// The same rules on given environment names and arguments.
bool isBackgroundIntentLaunch(const std::vector<std::string>& environmentNames,
                              const std::vector<std::string>& arguments);

}  // namespace tavro::TavroShortcutLaunchDetector
