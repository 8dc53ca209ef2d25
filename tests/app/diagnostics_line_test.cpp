// The diagnostics line and a job's file status line.

#include "app/model/diagnostics_line.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/bridge/host_installer.h"
#include "app/model/app_paths.h"
#include "core/model/display_formats.h"
#include "tests/app/app_test_environment.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;

// Checks two text builders and one lookup: diagnosticsLine turns a DiagnosticsFindings into a
// single line, DiagnosticsFindings::lookUp fills such findings from files in a temporary folder,
// and fileStatusLine turns a JobSummary into its status text. The expected diagnostics lines are
// spelled out in full, so a change of wording, order or separator has to be made here as well. The
// tests share no state and can run in any order.
TEST(DiagnosticsLineTest, SaysWhichToolsTheHostAndTheSocketWereFound) {
    const std::string host = "host: not found \u2014 install the Tavro package or build TavroHost (scripts/build)";
    struct Case {
        DiagnosticsFindings findings;
        std::string line;
    };
    // Rows fill the findings by position: ffprobe, ffmpeg, yt-dlp, JS runtime, host path, socket.
    // The last row, {false, true, true, "node", nullopt, false}, thus reads as ffprobe missing,
    // the next two found, node in brackets, no host and no socket.
    const std::vector<Case> cases{
        {{},
         "v1.1.0 \u00B7 ffprobe: missing (duration check skipped) \u00B7 ffmpeg: missing (HLS/DASH remux will fail; "
         "progressive files still work) \u00B7 yt-dlp: missing (see the installation guide) \u00B7 " +
             host + " \u00B7 socket: not listening"},
        {{true, true, true, std::nullopt, "/opt/tavro/bin/TavroHost", true},
         "v1.1.0 \u00B7 ffprobe: found \u00B7 ffmpeg: found \u00B7 yt-dlp: found (no JS runtime \u2014 see the "
         "installation guide) \u00B7 host: /opt/tavro/bin/TavroHost \u00B7 socket: present (check connection in the "
         "extension)"},
        {{false, true, true, "node", std::nullopt, false},
         "v1.1.0 \u00B7 ffprobe: missing (duration check skipped) \u00B7 ffmpeg: found \u00B7 yt-dlp: found (node) "
         "\u00B7 " + host + " \u00B7 socket: not listening"},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnosticsLine(c.findings), c.line);
}

TEST(DiagnosticsLineTest, LooksUpTheInstalledHostAndTakesAStaleSocketFileAsPresent) {
    testkit::TempFolder root{"tavro-diagnostics"};
    const AppEnvironment environment = testkit::appEnvironmentIn(root.path());
    // Placed beside the executable, where the lookup below is expected to find it.
    testkit::writeProgram(environment.executable.parent_path() / "TavroHost");
    const AppPaths paths(environment);
    const HostInstallLayout layout{environment.executable, environment.home, paths.support(), environment.toolOwner};

    const fs::path socket = root.path() / "host.sock";
    std::ofstream(socket) << "";  // left behind, nothing listens
    auto findings = DiagnosticsFindings::lookUp(paths, layout, socket);
    EXPECT_TRUE(findings.socketPresent);
    EXPECT_EQ(findings.hostPath, (environment.executable.parent_path() / "TavroHost").string());
    EXPECT_FALSE(findings.ytdlp);
    EXPECT_FALSE(findings.jsRuntimeName);  // not looked up without yt-dlp

    fs::remove(socket);
    EXPECT_FALSE(DiagnosticsFindings::lookUp(paths, layout, socket).socketPresent);
    // Having no socket path at all counts as not present, just like a path without a file.
    EXPECT_FALSE(DiagnosticsFindings::lookUp(paths, layout, std::nullopt).socketPresent);
}

TEST(DiagnosticsLineTest, FileStatusLineNamesTheConfidenceSizeDurationAndMessage) {
    JobSummary verified = JobSummary::make("v", "Clip", State::done);
    verified.path = "/media/clip.mp4";
    verified.verified = true;
    verified.fileBytes = 5'242'880;
    verified.durationSeconds = 65;
    // Taken from the formatters themselves, so the test pins how the line is put together, not how
    // numbers are written.
    const std::string size = Completeness::formatBytes(5'242'880);
    const std::string duration = Completeness::formatDuration(65);

    // The copy keeps the verified flag and the 65 seconds, so the shorter line expected below
    // shows that the category alone drops both.
    JobSummary savedFile = verified;
    savedFile.category = JobCategory::file;

    JobSummary checking = verified;
    checking.message = "Subtitles could not be fetched.";

    JobSummary failed = JobSummary::make("f", "Broken", State::error);
    failed.message = "The server refused the download.";
    // Set on a failed job to show that the error state wins over the flag.
    failed.verified = true;

    EXPECT_EQ(fileStatusLine(verified, false), "Verified \u00B7 " + size + " \u00B7 " + duration);
    EXPECT_EQ(fileStatusLine(savedFile, false), "Saved file \u00B7 " + size);
    // The checking argument outranks the verified flag, and the compacted message takes the place
    // of the duration.
    EXPECT_EQ(fileStatusLine(checking, true),
              "Checking \u00B7 " + size + " \u00B7 " + *JobSummary::compactMessage(checking.message));
    EXPECT_EQ(fileStatusLine(failed, false), failed.progressLabel());
    EXPECT_EQ(fileStatusLine(failed, true), failed.progressLabel());
}

}  // namespace
}  // namespace tavro
