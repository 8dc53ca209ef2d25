#pragma once
// What the central model needs of the desktop: showing a file in the file
// manager, handing a media file to its default program, starting a browser,
// the clipboard, the folder chooser and bringing the application to the
// front. The application passes SystemAppDesktop; tests pass a recorder.
//
// open() and reveal() may wait for the desktop (a file manager that answers
// slowly), so the model calls them off the GUI thread; the other calls are
// made on the GUI thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/desktop_opener.h"
#include "core/update/native_host_locations.h"

namespace tavro {

namespace BrowserLaunch {
// How long a started browser is watched before it counts as running: a
// program that cannot start (a missing library, no display) ends sooner.
inline constexpr std::chrono::milliseconds watch{2'000};
}  // namespace BrowserLaunch

class AppDesktop {
public:
    virtual ~AppDesktop() = default;

    // Any thread. The model has decided the file may be opened.
    virtual bool open(const std::filesystem::path& file) = 0;
    virtual bool reveal(const std::filesystem::path& file) = 0;
    // Any thread. An http or https page in the user's browser; the model has
    // checked the link. A desktop without a browser opens nothing.
    virtual bool openWebPage(const std::string& url) {
        (void)url;
        return false;
    }

    // Any thread. Starts the browser and answers once it is seen running
    // (or handing itself to a copy already running), false when it could
    // not be started or ended at once; waits at most BrowserLaunch::watch.
    virtual bool openBrowser(const NativeHostLocations::BrowserApp& browser) = 0;

    // GUI thread.
    virtual bool copyText(const std::string& text) = 0;
    // The folder the user chose, starting at `start`; absent when cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start) = 0;
    virtual void bringToFront() = 0;
};

// The freedesktop opener for files, the program launcher for browsers, Qt
// for the clipboard and the folder chooser; bringing to the front is the
// window's, handed in by whoever shows it.
class SystemAppDesktop final : public AppDesktop {
public:
    // `browserWatch`: how long a started browser is watched (tests).
    explicit SystemAppDesktop(std::function<void()> bringToFront = {},
                              std::chrono::milliseconds browserWatch = BrowserLaunch::watch);

    bool open(const std::filesystem::path& file) override;
    bool reveal(const std::filesystem::path& file) override;
    bool openWebPage(const std::string& url) override;
    bool openBrowser(const NativeHostLocations::BrowserApp& browser) override;
    bool copyText(const std::string& text) override;
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start) override;
    void bringToFront() override;

    void setBringToFront(std::function<void()> bringToFront) { bringToFront_ = std::move(bringToFront); }

private:
    std::shared_ptr<ProgramLauncher> launcher_;
    FreedesktopOpener opener_;
    std::function<void()> bringToFront_;
    std::chrono::milliseconds browserWatch_;
};

}  // namespace tavro
