#pragma once
// Media for the shortcut actions' tests, made once per suite by ffmpeg: a
// six-second clip with three two-second chapters and one without chapters,
// and the tools as the actions find them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/shortcuts/shortcut_tools.h"
#include "app/shortcuts/tavro_shortcut_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro::testkit {

class ShortcutMedia {
public:
    ShortcutMedia() : folder_("tavro-shortcut-media") {
        if (!findTool("ffmpeg") || !findTool("ffprobe")) return;
        if (!makeTestMedia(plain(), 6)) return;
        writeFile(folder_ / "meta.txt",
                  ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Intro\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Middle\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=6000\ntitle=End\n");
        ready_ = runFfmpeg({"-i", plain().string(), "-i", (folder_ / "meta.txt").string(), "-map_metadata", "1",
                            "-map_chapters", "1", "-c", "copy", chaptered().string()});
    }

    bool ready() const { return ready_; }
    std::filesystem::path plain() const { return folder_ / "plain.mp4"; }
    std::filesystem::path chaptered() const { return folder_ / "chaptered.mp4"; }

    // A copy of `source` as `name` in `folder`, so each test owns the files
    // that appear beside its input.
    static std::filesystem::path copyInto(const std::filesystem::path& source, const std::filesystem::path& folder,
                                          const std::string& name) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(source, folder / name);
        return folder / name;
    }

    static std::string bytesOf(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    TempFolder folder_;
    bool ready_ = false;
};

// The suite of one shortcut action: the media made once, tools as the
// action finds them, a private folder per test, and the sentence an action
// fails with.
template <class Intent>
class ShortcutIntentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = std::make_unique<ShortcutMedia>(); }
    static void TearDownTestSuite() { media.reset(); }

    void SetUp() override {
        if (!media->ready()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        tools.ffmpeg = findTool("ffmpeg");
        tools.ffprobe = findTool("ffprobe");
        tools.defaultOutput = root / "Downloads";
        tools.temporaryRoot = root / "tmp";
        std::filesystem::create_directories(tools.temporaryRoot);
    }

    std::string failure(const Intent& intent) {
        try {
            intent.perform(tools);
        } catch (const TavroShortcutError& error) {
            return error.userMessage();
        }
        return "(no error)";
    }

    inline static std::unique_ptr<ShortcutMedia> media;
    TempFolder root{"tavro-shortcut-intent"};
    ShortcutTools tools;
};

inline double probedDuration(const std::filesystem::path& media) {
    const auto probed = probeWithFfprobe(media);
    return probed ? probed->durationSeconds : -1;
}

}  // namespace tavro::testkit
