// What the player and the trim sheet ask of the model: which sheet shows,
// the desktop's file manager and default program, the tools' locations and
// the status line.

#include <unistd.h>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_services.h"
#include "core/queue/output_opening.h"

namespace tavro {

namespace fs = std::filesystem;

void AppModel::openTrimSheet(const std::string& path, const std::optional<std::string>& title) {
    if (::access(path.c_str(), R_OK) != 0) {
        state_.status = "The selected media file could not be found.";
        announce();
        return;
    }
    desktop_->bringToFront();
    PlayingItem item{path, title ? *title : fs::path(path).stem().string()};
    if (state_.trimming != item) {
        state_.trimming = std::move(item);
        announce();
    }
}

void AppModel::closePlayer() {
    if (!state_.playing) return;
    state_.playing.reset();
    announce();
}

void AppModel::closeTrimSheet() {
    if (!state_.trimming) return;
    state_.trimming.reset();
    announce();
}

void AppModel::revealInFileManager(const fs::path& file) { reveal(file); }

void AppModel::openInDefaultApplication(const fs::path& file) {
    auto desktop = desktop_;
    const auto ffprobe = services_.paths().ffprobeURL();
    inBackground(
        [desktop, file, ffprobe] {
            if (isDesktopPlayableMedia(file, ffprobe)) return desktop->open(file);
            return desktop->reveal(file);
        },
        [](bool) {});
}

void AppModel::showStatus(const std::string& status) {
    state_.status = status;
    announce();
}

std::optional<fs::path> AppModel::ffmpegLocation() const { return services_.paths().ffmpegURL(); }
std::optional<fs::path> AppModel::ffprobeLocation() const { return services_.paths().ffprobeURL(); }

}  // namespace tavro
