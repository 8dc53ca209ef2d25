/*
 * Both questions run the same case-insensitive extension lookup and differ only in the list passed
 * in; no file is read.
 */
#include "core/queue/local_playback.h"

#include <algorithm>
#include <string>

#include "core/util/text.h"

namespace tavro::LocalPlayback {

namespace {

template <std::size_t N>
bool hasExtensionIn(std::string_view path, const std::array<std::string_view, N>& extensions) {
    // Cutting at the last slash first keeps a folder's dot out of the answer: "a.mp4/notes" leaves
    // "notes", which has no dot and so no match.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = text::lowercased(name.substr(dot + 1));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

}  // namespace

bool isPlayable(std::string_view path) { return hasExtensionIn(path, playableExtensions); }

bool prefersInAppPlayer(std::string_view path) { return hasExtensionIn(path, inAppExtensions); }

}  // namespace tavro::LocalPlayback
