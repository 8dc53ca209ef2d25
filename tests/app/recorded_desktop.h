#pragma once
// What the application tests put in place of the desktop, and how they wait
// for work that ends on the GUI thread.
//
// RecordedDesktop writes every call down as a line ("open PATH", "reveal
// PATH", "web LINK", "browser NAME", "copy TEXT", "choose START", "front")
// and answers with what the test set: the clipboard and the file manager
// work or not, the folder chooser picks `chosen` (absent: the user
// cancelled). Calls may
// come from any thread.

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_desktop.h"

namespace tavro::testkit {

// Lets the GUI thread's events run until `condition` holds; false when it
// did not within `limit`.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

class RecordedDesktop final : public AppDesktop {
public:
    bool open(const std::filesystem::path& file) override { return record("open " + file.string()); }
    bool reveal(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(file);
        calls_.push_back("reveal " + file.string());
        return revealWorks;
    }
    bool openWebPage(const std::string& url) override { return record("web " + url); }
    bool openBrowser(const NativeHostLocations::BrowserApp& browser) override {
        return record("browser " + browser.name);
    }
    bool copyText(const std::string& text) override {
        std::lock_guard lock(mutex_);
        copied_.push_back(text);
        calls_.push_back("copy " + text);
        return clipboardWorks;
    }
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start) override {
        std::lock_guard lock(mutex_);
        choseFrom_.push_back(start);
        calls_.push_back("choose " + start.string());
        return chosen;
    }
    void bringToFront() override { record("front"); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count(const std::string& call) const {
        const auto all = calls();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
    }
    bool saw(const std::string& call) const { return count(call) > 0; }
    // Every text offered to the clipboard, whether it took it or not.
    std::vector<std::string> copies() const {
        std::lock_guard lock(mutex_);
        return copied_;
    }
    std::vector<std::filesystem::path> revealedFiles() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }
    // The folders the chooser was opened on.
    std::vector<std::filesystem::path> choseFrom() const {
        std::lock_guard lock(mutex_);
        return choseFrom_;
    }

    std::atomic<bool> clipboardWorks{true};
    // Whether the file manager shows what it is asked to.
    std::atomic<bool> revealWorks{true};
    // Set by the test before the chooser opens.
    std::optional<std::filesystem::path> chosen;

private:
    bool record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return true;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> copied_;
    std::vector<std::filesystem::path> revealed_;
    std::vector<std::filesystem::path> choseFrom_;
};

}  // namespace tavro::testkit
