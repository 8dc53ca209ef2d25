/*
 * Looks for marker words in environment variable names and program arguments. The overload without
 * parameters gathers both lists from the running process and passes them to the other one, which
 * holds the whole rule and touches no process state.
 */
#include "app/shortcuts/tavro_shortcut_launch_detector.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

namespace tavro::TavroShortcutLaunchDetector {
namespace {

// ASCII folding: the markers are ASCII, and folding other letters could
// only make a marker appear where a user's locale maps a letter onto "i".
bool containsIgnoringCase(std::string_view text, std::string_view marker) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto found = std::search(text.begin(), text.end(), marker.begin(), marker.end(),
                                   [&](char a, char b) { return lower(a) == lower(b); });
    return found != text.end();
}

}  // namespace

bool isBackgroundIntentLaunch(const std::vector<std::string>& environmentNames,
                              const std::vector<std::string>& arguments) {
    for (const auto& name : environmentNames) {
        // Folding case does not drop the underscore, so both spellings are needed: "app_intents_x"
        // matches the first and "AppIntentsX" the second.
        if (containsIgnoringCase(name, "APP_INTENTS") || containsIgnoringCase(name, "APPINTENTS")) return true;
    }
    for (const auto& argument : arguments) {
        if (containsIgnoringCase(argument, "appintents")) return true;
    }
    return false;
}

bool isBackgroundIntentLaunch() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view whole(*entry);
        // Cuts at the first '='. Without one, find gives npos and substr keeps the whole entry.
        names.emplace_back(whole.substr(0, whole.find('=')));
    }
    std::vector<std::string> arguments;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    // Read to the end of the stream, since files under /proc report no useful size. If it cannot
    // be opened the text is empty and the environment alone decides.
    const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // A NUL ends each argument: "a\0b\0" gives "a" and "b", and then start equals the size, so no
    // empty argument is added at the end.
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return isBackgroundIntentLaunch(names, arguments);
}

}  // namespace tavro::TavroShortcutLaunchDetector
