/*
 * Checks which names and folders a download may use: single components, folder paths, whole
 * destinations, suggested filenames and received folders. The validators report refusal by
 * throwing, so badManifestMessage turns a call into a string, either the error text or a marker
 * for acceptance, and one comparison covers both outcomes. Only the last test builds real folders;
 * the others work from text and a job held in memory.
 */
#include "core/model/download_destination_rules.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/capture_job.h"
#include "core/model/download_destination.h"
#include "core/model/engine_error.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

const std::string kFolderMessage =
    "Choose an absolute local folder without parent or device path components.";
const std::string kFilenameMessage = "Enter a safe filename without its extension.";

// A wrong error code fails the test, but the message is still returned for the caller to compare.
// Exceptions of other types pass through and fail the test.
template <class F>
std::string badManifestMessage(F&& f) {
    try {
        f();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), "badManifest");
        return error.message();
    }
    // Reached only when the call did not throw; the marker differs from the real messages, so
    // acceptance cannot be mistaken for a refusal.
    return "<accepted>";
}

struct ComponentCase {
    std::string name;
    bool valid;
};

// Device names are matched without regard to case, on the part before the first dot and ignoring
// spaces before it, so nul.tar.gz and con .txt are refused while console passes. COM and LPT need
// exactly one digit after them, and superscript digits count: COM1 is refused, COM10 is accepted.
TEST(DownloadDestinationRulesTest, ComponentTable) {
    // The limit counts bytes, not characters: 80 of these make 160 bytes and pass, and one more
    // makes 162 and fails.
    const std::string twoByte = "\xC3\xA9";  // é
    std::string eighty, eightyOne;
    for (int i = 0; i < 80; ++i) eighty += twoByte;
    eightyOne = eighty + twoByte;
    // Some literals are split before a b because a hex escape takes in every hex digit that
    // follows; written together, \x8B and b would form a single oversized escape.
    const ComponentCase cases[] = {
        {"report", true},
        {"Holiday trip (final)", true},
        {std::string(160, 'a'), true},
        {std::string(161, 'a'), false},
        {eighty, true},
        {eightyOne, false},
        {"", false},
        {"clip.", false},
        {"clip ", false},
        {" clip", false},
        {"a\tb", false},
        {"a\xE2\x80\x8B" "b", false},    // U+200B zero-width space
        {"a\xE2\x80\xAE" "b", false},    // U+202E right-to-left override
        {"a\xC2\xAD" "b", false},        // U+00AD soft hyphen
        {"clip\xE2\x80\xA8", false},     // U+2028 trailing line separator
        {"\xC2\xA0" "clip", false},      // leading no-break space
        {"a:b", false},
        {"a/b", false},
        {"a\\b", false},
        {"what?", false},
        {"a*b", false},
        {"a<b>", false},
        {"a|b", false},
        {"a\"b", false},
        {"con", false},
        {"Con.txt", false},
        {"nul.tar.gz", false},
        {"CONOUT$.log", false},
        {"conin$", false},
        {"aux", false},
        {"prn", false},
        {"con .txt", false},
        {"console", true},
        {"CONFIG.sys", true},
        {"auxiliary", true},
        {"COM1", false},
        {"lpt9.mp4", false},
        {"com\xC2\xB9", false},  // superscript one
        {"LPT\xC2\xB3.txt", false},
        {"COM10", true},
        {"COM", true},
        {"COMX", true},
        {"LPT", true},
        {"COM1\xCC\x81", true},  // a digit carrying a combining accent is no port number
        {".hidden", true},       // the component test allows it; callers refuse it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validComponent(c.name, DestinationLimits::maxComponentBytes), c.valid) << "name: " << c.name;
    }
}

// The leading slash counts toward the length, so 1 + 1023 bytes pass and 1 + 1024 fail. Characters
// refused in a filename, such as : and ?, are accepted in a folder. A doubled slash is refused
// only at the start, and three dots are an ordinary name while one or two are not.
TEST(DownloadDestinationRulesTest, FolderTable) {
    const struct {
        std::string path;
        bool valid;
    } cases[] = {
        {"/Users/me/Movies", true},
        {"/", true},
        {"/a//b/", true},
        {"/a/b:c", true},
        {"/a/b?*|", true},
        {"/" + std::string(1023, 'a'), true},
        {"/" + std::string(1024, 'a'), false},
        {"Movies", false},
        {"~/Movies", false},
        {"//server/share", false},
        {"/a/../b", false},
        {"/a/./b", false},
        {"/a/..", false},
        {"/a/.hidden/b", true},
        {"/a/...", true},
        {"", false},
        {"/a\nb", false},
        {"/a\xE2\x80\x8E" "b", false},  // U+200E left-to-right mark
    };
    for (const auto& c : cases) {
        const std::string message = badManifestMessage([&] { validateFolder(c.path); });
        EXPECT_EQ(message, c.valid ? "<accepted>" : kFolderMessage) << "path: " << c.path;
    }
}

// An absent folder or name is accepted, but an empty folder is a value and is refused. The name
// .hidden passes the component test on its own and is refused only at this level.
TEST(DownloadDestinationRulesTest, DestinationValidation) {
    using C = DownloadDestination::Collision;
    EXPECT_EQ(badManifestMessage([] { validate(DownloadDestination{{}, {}, C::keepBoth}); }), "<accepted>");
    EXPECT_EQ(badManifestMessage([] { validate(DownloadDestination{"/srv/media", "Holiday", C::fail}); }),
              "<accepted>");
    EXPECT_EQ(badManifestMessage([] { validate(DownloadDestination{{}, ".hidden", C::keepBoth}); }),
              kFilenameMessage);
    EXPECT_EQ(badManifestMessage([] { validate(DownloadDestination{{}, "a/b", C::keepBoth}); }), kFilenameMessage);
    EXPECT_EQ(badManifestMessage([] { validate(DownloadDestination{{}, std::string(161, 'x'), C::keepBoth}); }),
              kFilenameMessage);
    EXPECT_EQ(badManifestMessage([] { validate(DownloadDestination{"", {}, C::keepBoth}); }), kFolderMessage);
    // The folder is tested first.
    EXPECT_EQ(badManifestMessage([] { validate(DownloadDestination{"rel", ".x", C::keepBoth}); }), kFolderMessage);
}

// One job is changed step by step, so each check depends on the state left by the ones before it.
// The job starts without a suggested name, which is accepted for a stream.
TEST(DownloadDestinationRulesTest, SuggestedFilename) {
    const std::string first = "A browser filename must be a safe file name without a folder.";
    const std::string second = "A routed browser file must be available without browser credentials.";
    CaptureJob job;
    job.jobId = "job";
    job.kind = MediaKind::hls;
    job.source.url = "https://media.example/a.m3u8";
    EXPECT_EQ(badManifestMessage([&] { validateSuggestedFilename(job); }), "<accepted>");

    job.suggestedFilename = "clip.mp4";
    // The name itself is fine; it is refused because the job is not a plain file, and the message
    // is the same as for an unsafe name.
    EXPECT_EQ(badManifestMessage([&] { validateSuggestedFilename(job); }), first);

    job.kind = MediaKind::file;
    EXPECT_EQ(badManifestMessage([&] { validateSuggestedFilename(job); }), "<accepted>");
    // The empty string counts as a given name and is refused, unlike an absent one.
    for (const char* bad : {".profile", "../etc/passwd", "a/b.zip", "con.txt", ""}) {
        job.suggestedFilename = bad;
        EXPECT_EQ(badManifestMessage([&] { validateSuggestedFilename(job); }), first) << bad;
    }

    // A good name is put back first, so that only the credentials can cause the next refusals.
    job.suggestedFilename = "report.pdf";
    job.source.cookie = "session=1";
    EXPECT_EQ(badManifestMessage([&] { validateSuggestedFilename(job); }), second);
    // The cookie is cleared before the flag is set, which shows that either one is enough for a
    // refusal.
    job.source.cookie.clear();
    job.source.credentialRefreshRequired = true;
    EXPECT_EQ(badManifestMessage([&] { validateSuggestedFilename(job); }), second);
    job.source.credentialRefreshRequired = false;
    // With both removed the same job passes again, so nothing else in it caused the refusals.
    EXPECT_EQ(badManifestMessage([&] { validateSuggestedFilename(job); }), "<accepted>");
}

// A component is hidden when it starts with a dot, so ., .. and ... count as well. Dots later in a
// name do not, as in b. and b.c, and empty components from doubled or trailing slashes are
// ignored.
TEST(DownloadDestinationRulesTest, HiddenComponentsAreFoundWhereverTheyAreWritten) {
    for (const std::string hidden : {"/home/me/.config", "/.x/y", "/a/./b", "/a/../b", "/a/.b/", "/tmp/..."}) {
        EXPECT_TRUE(hasHiddenComponent(hidden)) << hidden;
    }
    for (const std::string visible : {"/", "/home/me/Videos", "/a/b./c", "/a//b/", "/a/b.c", ""}) {
        EXPECT_FALSE(hasHiddenComponent(visible)) << visible;
    }
}

TEST(DownloadDestinationRulesTest, AReceivedFolderMustExistBeVisibleAndLieOutsideStartupFolders) {
    // The whole path is judged, so the parents of this folder must be visible too, or the accepted
    // rows would be refused as hidden.
    testkit::TempFolder root("tavro-received");
    const std::filesystem::path base = root.path();
    std::filesystem::create_directories(base / "Videos" / "New");
    std::filesystem::create_directories(base / ".cache" / "x");
    std::filesystem::create_directories(base / "config" / "autostart");
    // Two visible links with different outcomes: CacheLink leads into a hidden folder and is
    // accepted, while Startup leads into a listed startup folder and is refused.
    std::filesystem::create_symlink(base / ".cache" / "x", base / "CacheLink");
    std::filesystem::create_symlink(base / "config" / "autostart", base / "Startup");
    // It exists but is not a folder, so it gets the same message as a path that is absent.
    std::ofstream(base / "file.txt") << "x";
    // Only the parent is listed; config/autostart has to be refused because it lies below it.
    const std::vector<std::filesystem::path> startup{base / "config"};

    const std::string hidden = "Choose a folder without hidden folders in its path.";
    const std::string missing = "Choose a folder that exists.";
    const std::string login = "Choose a folder outside the folders whose files run when you log in.";
    // The shape of the path is tested before the other rules: Videos/../Videos names an existing
    // folder and still gets the general folder message.
    const struct {
        std::string folder;
        std::string expected;
    } cases[] = {
        {(base / "Videos" / "New").string(), "<accepted>"},
        {(base / "Videos" / "New").string() + "/", "<accepted>"},
        {"relative/folder", kFolderMessage},
        {(base / "Videos" / ".." / "Videos").string(), kFolderMessage},
        {(base / ".cache" / "x").string(), hidden},
        // Judged as written: a visible link into a hidden folder was chosen
        // visibly; the login rule alone looks at where a link leads.
        {(base / "CacheLink").string(), "<accepted>"},
        {(base / "CacheLink" / ".." / "x").string(), kFolderMessage},
        {(base / "Missing").string(), missing},
        {(base / "file.txt").string(), missing},
        {(base / "config").string(), login},
        {(base / "config" / "autostart").string(), login},
        {(base / "Startup").string(), login},
        {(base / "configuration").string(), missing},  // a sibling that shares the prefix is not inside
    };
    for (const auto& c : cases) {
        EXPECT_EQ(badManifestMessage([&] { validateReceivedFolder(c.folder, startup); }), c.expected) << c.folder;
    }
}

}  // namespace
}  // namespace tavro
