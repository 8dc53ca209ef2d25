#pragma once
// Lists for ffmpeg's concat demuxer, which joins a track that has no
// initialization piece. The list is a tiny language of its own, so a path
// that could end a line or a quote is refused rather than written.

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/held_temporary.h"

namespace tavro::ConcatList {

// One "file '<absolute path>'" line per file, quotes written as '\'', lines
// separated by a line feed, none after the last. A path holding a control
// character (CR and LF included) throws EngineError::remux.
std::string content(const std::vector<std::filesystem::path>& files);

// Writes the list into a held temporary ".tavro-list-<UUID>.txt" in `work`
// (created when missing), which ffmpeg reads while it is held; it goes with
// the returned object. Folder and write failures throw
// std::filesystem::filesystem_error.
HeldTemporary write(const std::vector<std::filesystem::path>& files, const std::filesystem::path& work);

}  // namespace tavro::ConcatList
