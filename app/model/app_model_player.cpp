// What the player and the trim sheet ask of the model: closing their sheets,
// the desktop's file manager and default program, the tools' locations and
// the status line.

#include <unistd.h>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_services.h"
#include "core/queue/output_opening.h"

namespace tavro {

namespace fs = std::filesystem;

void AppModel::closePlayer() { setPlaying(std::nullopt); }

void AppModel::closeTrimSheet() { setTrimming(std::nullopt); }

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

std::optional<fs::path> AppModel::ffmpegLocation() const { return services_.paths().ffmpegURL(); }
std::optional<fs::path> AppModel::ffprobeLocation() const { return services_.paths().ffprobeURL(); }

}  // namespace tavro
