#pragma once
// Handing a saved file to the desktop: opening it with the user's chosen
// program, or showing it selected in the file manager. On a freedesktop
// desktop a file opens through xdg-open, and is revealed through the file
// manager's org.freedesktop.FileManager1.ShowItems call (sent with
// dbus-send), falling back to opening its folder when no file manager
// answers. Programs are started directly with an argument list.
//
// The opener trusts its caller to have decided that the file may be opened
// at all: it never looks at the file.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/platform/program_launcher.h"

namespace tavro {

namespace DesktopPrograms {
inline constexpr const char* opener = "/usr/bin/xdg-open";
inline constexpr const char* busSend = "/usr/bin/dbus-send";
// How long the file manager may take to answer ShowItems.
inline constexpr std::chrono::milliseconds revealAnswer{5000};
}  // namespace DesktopPrograms

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // True when the desktop took the file.
    virtual bool open(const std::filesystem::path& file) = 0;
    // True when the file manager shows the file, or at least its folder.
    virtual bool reveal(const std::filesystem::path& file) = 0;
};

class FreedesktopOpener final : public DesktopOpener {
public:
    explicit FreedesktopOpener(std::shared_ptr<ProgramLauncher> launcher);

    bool open(const std::filesystem::path& file) override;
    bool reveal(const std::filesystem::path& file) override;

private:
    std::shared_ptr<ProgramLauncher> launcher_;
};

// "file://" and the absolute path with every byte but unreserved characters
// and "/" percent-encoded, so the URI holds no comma, space or quote that an
// argument syntax could split on.
std::string fileURI(const std::filesystem::path& absolutePath);

}  // namespace tavro
