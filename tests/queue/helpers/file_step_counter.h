#pragma once
// Numbers the file-system steps the crash client takes under a few folders,
// so a test can end the process right before any one of them. A step is a
// call that changes the tree or makes it durable: a creating open, a
// rename, a link, an unlink or remove, a mkdir, an fsync or fdatasync.
//
// The calls are caught by defining the C library's functions in this
// program (file_step_counter.cpp): the core, linked in statically, binds to
// them at link time, and the shared libraries (the C++ library's
// std::filesystem above all) bind to them because the program exports them.
// They do their work with raw system calls. Child processes (ffmpeg,
// ffprobe) are other programs and take no part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tavro::testkit::FileSteps {

struct Settings {
    // The folders whose steps count, with whatever lies below them; they
    // need not exist yet. Their links are resolved here, once.
    std::vector<std::filesystem::path> roots;
    // Every step counted is written here, one line each, as
    // "<index>\t<call>\t<path>[\t<second path>]", before it is taken; a
    // line can come out of order when threads race. Absent: none is.
    std::optional<std::filesystem::path> log;
    // The process ends itself (SIGKILL) right before step `killBefore`
    // (numbered from 1), whose line is still written; a step numbered after
    // it waits for the end instead of being taken.
    std::optional<std::uint64_t> killBefore;
};

// Starts counting; the steps before it are not counted. Call it once,
// before any thread that may take a step starts. Throws std::system_error
// when the log cannot be opened.
void start(const Settings& settings);

// The steps counted so far.
std::uint64_t count();

}  // namespace tavro::testkit::FileSteps
