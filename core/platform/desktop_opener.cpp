/*
 * Turns a file path into a call to one of two desktop programs, started through the shared
 * ProgramLauncher. Opening only starts the program, while revealing waits for an answer and falls
 * back to opening the parent folder.
 */
#include "core/platform/desktop_opener.h"

#include <cstdio>
#include <utility>

namespace tavro {

std::string fileURI(const std::filesystem::path& absolutePath) {
    std::string uri = "file://";
    // Works byte by byte, unsigned so that bytes above 127 format as two digits: "é" in UTF-8
    // becomes %C3%A9.
    for (const unsigned char c : absolutePath.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the closing null.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

FreedesktopOpener::FreedesktopOpener(std::shared_ptr<ProgramLauncher> launcher) : launcher_(std::move(launcher)) {}

bool FreedesktopOpener::open(const std::filesystem::path& file) {
    return launcher_->start(DesktopPrograms::opener, {file.string()});
}

bool FreedesktopOpener::reveal(const std::filesystem::path& file) {
    const std::vector<std::string> call = {
        "--session",
        "--print-reply",
        "--reply-timeout=" + std::to_string(DesktopPrograms::revealAnswer.count()),
        "--dest=org.freedesktop.FileManager1",
        "--type=method_call",
        "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1.ShowItems",
        "array:string:" + fileURI(file),
        "string:",
    };
    // Waits 6 seconds against the 5 given to dbus-send, so that program can report its own timeout
    // before the launcher's wait ends.
    const auto answered =
        launcher_->run(DesktopPrograms::busSend, call, DesktopPrograms::revealAnswer + std::chrono::seconds(1));
    if (answered == 0) return true;
    // No file manager on the bus (or no bus): its folder, never the file.
    return launcher_->start(DesktopPrograms::opener, {file.parent_path().string()});
}

}  // namespace tavro
