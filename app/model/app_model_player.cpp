// What the player and the trim sheet ask of the model: the desktop's file
// manager and default program, and the tools' locations.

#include "app/model/app_model.h"
#include "app/model/app_services.h"

namespace tavro {

namespace fs = std::filesystem;

void AppModel::revealInFileManager(const fs::path& file) { reveal(file); }

void AppModel::openInDefaultApplication(const fs::path& file) { openOrRevealMedia(file); }

std::optional<fs::path> AppModel::ffmpegLocation() const { return services_.paths().ffmpegURL(); }
std::optional<fs::path> AppModel::ffprobeLocation() const { return services_.paths().ffprobeURL(); }

}  // namespace tavro
