// The model's side of the application's scenes: the properties that present
// the per-job sheets, the selected tab, and opening the trim sheet.

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/model/app_model.h"

namespace tavro {
namespace {

// The error_code overload turns a failing file query into false instead of an exception. An empty
// path, a folder or a file this user may not read fails as well.
bool isReadableFile(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

// The stem stands in only when no title is given; a given title is kept even if it is empty.
void AppModel::openTrimSheet(const std::string& path, const std::optional<std::string>& title) {
    if (!isReadableFile(path)) {
        state_.status = "The selected media file could not be found.";
        announce();
        return;
    }
    desktop_->bringToFront();
    // Only the last extension goes: "My Clip.final.mp4" is "My Clip.final".
    state_.trimming = PlayingItem{path, title.value_or(std::filesystem::path(path).stem().string())};
    announce();
}

void AppModel::setPlaying(std::optional<PlayingItem> item) {
    // Setting the value already held announces nothing, so a view that writes back what it was
    // just shown starts no further round of updates. The other setters here keep the same rule.
    if (state_.playing == item) return;
    state_.playing = std::move(item);
    announce();
}

void AppModel::setTrimming(std::optional<PlayingItem> item) {
    if (state_.trimming == item) return;
    state_.trimming = std::move(item);
    announce();
}

void AppModel::setInspecting(std::optional<JobSummary> job) {
    if (state_.inspecting == job) return;
    state_.inspecting = std::move(job);
    announce();
}

void AppModel::setScheduling(std::optional<JobSummary> job) {
    if (state_.scheduling == job) return;
    state_.scheduling = std::move(job);
    announce();
}

void AppModel::setMainTab(MainTab tab) {
    if (state_.mainTab == tab) return;
    state_.mainTab = tab;
    announce();
}

bool AppModel::browserSetupSheetShown(BrowserSetupPresentationHost window) const {
    return browser_->browserSetupSheetShown(window);
}

void AppModel::dismissBrowserSetupSheet(BrowserSetupPresentationHost window) {
    // A window whose sheet is already closed causes no announcement.
    if (!browser_->browserSetupSheetShown(window)) return;
    browser_->setBrowserSetupSheetShown(window, false);
    // The published flag is read back from browser_ after the change, not assumed false here.
    state_.showBrowserSetupSheet = browser_->state().showBrowserSetupSheet;
    announce();
}

}  // namespace tavro
