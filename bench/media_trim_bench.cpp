// What trimming costs on top of ffmpeg itself. A keyframe copy and a
// frame-accurate cut of 10 seconds from the middle of a 10-minute 1080p file,
// each once through the media tool (probe, hidden temporary, result check,
// no-replace move) and once as the bare ffmpeg command with the same
// arguments. The counter "ratio" is the media tool's time over ffmpeg's; the
// expected overhead is one ffprobe run and a rename.
//
// The source is generated once into $TMPDIR/tavro-trim-bench (kept between
// runs; delete it to regenerate).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/media/segment_export.h"
#include "core/media/trim.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path ffmpegPath = "/usr/bin/ffmpeg";
const fs::path ffprobePath = "/usr/bin/ffprobe";

int runProgram(const fs::path& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const fs::path& benchFolder() {
    static const fs::path folder = [] {
        const fs::path dir = fs::temp_directory_path() / "tavro-trim-bench";
        fs::create_directories(dir);
        const fs::path source = dir / "source.mp4";
        if (!fs::exists(source)) {
            const int rc = runProgram(ffmpegPath, {"-nostdin", "-y", "-f", "lavfi", "-i",
                                                   "testsrc2=duration=600:size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                                   "sine=duration=600", "-c:v", "libx264", "-preset", "ultrafast",
                                                   "-g", "50", "-c:a", "aac", "-shortest", source.string()});
            if (rc != 0) throw std::runtime_error("could not generate the 10-minute source");
        }
        return dir;
    }();
    return folder;
}

void compare(benchmark::State& state, tavro::TrimAccuracy accuracy) {
    const fs::path dir = benchFolder();
    const fs::path source = dir / "source.mp4";
    const tavro::TrimRange range{300, 310};
    const std::string ext = tavro::MediaEditor::resolvedOutputExtension(source, std::nullopt, accuracy);
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        const fs::path outDir = dir / "out";
        fs::remove_all(outDir);
        fs::create_directories(outDir);

        auto start = Clock::now();
        tavro::MediaEditor::trimMedia(ffmpegPath, source, outDir, range, accuracy, ffprobePath);
        ours += std::chrono::duration<double>(Clock::now() - start).count();

        const auto arguments = tavro::MediaEditor::segmentExportArguments(
            source, outDir / ("bare." + ext), ext, std::nullopt, range, accuracy, tavro::MediaEditor::VideoEncoder::preferred);
        start = Clock::now();
        if (runProgram(ffmpegPath, arguments) != 0) state.SkipWithError("bare ffmpeg failed");
        bare += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["tavro_s"] = ours / static_cast<double>(state.iterations());
    state.counters["ffmpeg_s"] = bare / static_cast<double>(state.iterations());
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

void BM_KeyframeTrimVersusFfmpeg(benchmark::State& state) { compare(state, tavro::TrimAccuracy::fastKeyframeCopy); }
void BM_FrameAccurateTrimVersusFfmpeg(benchmark::State& state) { compare(state, tavro::TrimAccuracy::frameAccurate); }

BENCHMARK(BM_KeyframeTrimVersusFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FrameAccurateTrimVersusFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
