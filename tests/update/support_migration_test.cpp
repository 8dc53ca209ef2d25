// Bringing an earlier installation's job files and settings over once.

#include "core/update/support_migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <system_error>

#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;

// Reads in binary and returns the whole content. A path that cannot be opened gives an empty
// string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates parent folders as needed and replaces old content. The explicit chmod makes the mode
// exact, whatever the umask took away when the file was created.
void writeAll(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode changes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

// Uses lstat, so a link reports its own mode and not its target's. The mask also keeps the
// set-user, set-group and sticky bits, so an unexpected one fails a comparison with 0600 or 0700.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Takes a snapshot of a folder tree as relative path to content, with placeholders for links and
// folders. Comparing whole maps catches extra items as well as missing or changed ones. The folder
// must exist, since the iterator throws otherwise.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        // The link test has to come first: is_regular_file follows links, so a link to a file
        // would otherwise be recorded as if it were a real copy.
        out[relative] = entry.is_symlink() ? "<link>" : entry.is_regular_file() ? readAll(entry.path()) : "<folder>";
    }
    return out;
}

class SupportMigrationTest : public ::testing::Test {
protected:
    TempFolder dataHome;
    // Both are only paths here. Each test decides which of them exists before the migration runs.
    fs::path current = dataHome / "Tavro";
    fs::path earlier = dataHome / "Zendrofel";

    // Lays out a job file, its two side files and two items that must stay behind, the helper tool
    // and subscriptions.json. The archive file is deliberately 0644 while the others are 0600, so
    // a private copy of it shows that the mode is set and not inherited.
    void writeEarlierInstallation() {
        writeAll(earlier / "jobs.json", R"([{"jobId":"a"}])", 0600);
        writeAll(earlier / "jobs.archive.json", R"({"entries":[]})", 0644);
        writeAll(earlier / "jobs.workspace.json", R"({"queues":[]})", 0600);
        writeAll(earlier / "helpers" / "yt-dlp", "#!/bin/sh\n", 0755);
        writeAll(earlier / "subscriptions.json", "[]", 0600);
    }
};

TEST_F(SupportMigrationTest, WithNothingEarlierTheCurrentFolderIsMadePrivate) {
    // The result tells whether files were copied, not whether the folder was made: it is false
    // here although the folder now exists with mode 0700.
    EXPECT_FALSE(SupportMigration::migrateIfNeeded(dataHome.path()));
    EXPECT_TRUE(fs::is_directory(current));
    EXPECT_EQ(modeOf(current), 0700u);
    EXPECT_TRUE(fs::is_empty(current));
}

TEST_F(SupportMigrationTest, TheJobFileComesOverWithItsSideFilesOnceAndPrivately) {
    writeEarlierInstallation();
    // Taken before the first run, so that a move, deletion or rewrite in the source folder would
    // show up afterwards.
    const auto earlierBefore = filesIn(earlier);

    EXPECT_TRUE(SupportMigration::migrateIfNeeded(dataHome.path()));

    EXPECT_EQ(filesIn(current), (std::map<std::string, std::string>{
                                    {"jobs.json", R"([{"jobId":"a"}])"},
                                    {"jobs.archive.json", R"({"entries":[]})"},
                                    {"jobs.workspace.json", R"({"queues":[]})"},
                                }))
        << "no tools, nothing else";
    for (const char* name : {"jobs.json", "jobs.archive.json", "jobs.workspace.json"}) {
        EXPECT_EQ(modeOf(current / name), 0600u) << name;
    }
    EXPECT_EQ(filesIn(earlier), earlierBefore) << "the earlier folder is never changed";

    // A second run copies nothing, even when the earlier files changed.
    writeAll(earlier / "jobs.json", R"([{"jobId":"b"}])");
    // The job file now present in the current folder blocks the second run, so job "a" stays and
    // job "b" is not brought in.
    EXPECT_FALSE(SupportMigration::migrateIfNeeded(dataHome.path()));
    EXPECT_EQ(readAll(current / "jobs.json"), R"([{"jobId":"a"}])");
}

TEST_F(SupportMigrationTest, AJobFileWithoutSideFilesComesAlone) {
    writeAll(earlier / "jobs.json", "[]");
    EXPECT_TRUE(SupportMigration::migrateIfNeeded(dataHome.path()));
    EXPECT_EQ(filesIn(current), (std::map<std::string, std::string>{{"jobs.json", "[]"}}));
}

// One of the three files is enough to stop the whole migration. A lone jobs.archive.json blocks it
// even with no jobs.json beside it, because earlier jobs would otherwise be paired with an archive
// that belongs to other state.
TEST_F(SupportMigrationTest, NothingIsMixedIntoStateTheCurrentFolderAlreadyHas) {
    for (const char* present : {"jobs.json", "jobs.archive.json", "jobs.workspace.json"}) {
        // Clears the file left by the previous pass, so that each name is tried as the only one
        // present.
        fs::remove_all(current);
        writeEarlierInstallation();
        writeAll(current / present, "current");
        EXPECT_FALSE(SupportMigration::migrateIfNeeded(dataHome.path())) << present;
        EXPECT_EQ(filesIn(current), (std::map<std::string, std::string>{{present, "current"}})) << present;
    }
}

TEST_F(SupportMigrationTest, LinksAndOddItemsAreNeverFollowedOrCopied) {
    // The link target is a real, readable file, so following the link would succeed and leave its
    // content in the current folder.
    writeAll(dataHome / "elsewhere" / "secret", "secret");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing and get both
        // folders as arguments.
        void (*arrange)(const fs::path& earlier, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"a job file that is a link",
         [](const fs::path& e, const fs::path& x) { fs::create_symlink(x / "secret", e / "jobs.json"); }},
        {"a job file that is a folder", [](const fs::path& e, const fs::path&) { fs::create_directories(e / "jobs.json"); }},
        {"a side file that is a link",
         [](const fs::path& e, const fs::path& x) {
             writeAll(e / "jobs.json", "[]");
             fs::create_symlink(x / "secret", e / "jobs.archive.json");
         }},
        {"a side file that is a folder",
         [](const fs::path& e, const fs::path&) {
             writeAll(e / "jobs.json", "[]");
             fs::create_directories(e / "jobs.workspace.json");
         }},
    };
    // Every case starts with no current folder and an empty earlier one, so a refusal comes from
    // the arranged item and not from leftovers.
    for (const Case& c : cases) {
        fs::remove_all(current);
        fs::remove_all(earlier);
        fs::create_directories(earlier);
        c.arrange(earlier, dataHome / "elsewhere");
        EXPECT_FALSE(SupportMigration::migrateIfNeeded(dataHome.path())) << c.what;
        // In the side file cases jobs.json itself is an ordinary file, yet it must not arrive
        // alone: one odd item refuses the whole set. The folder is still created, as is_empty
        // would throw on a missing path.
        EXPECT_TRUE(fs::is_empty(current)) << c.what;
    }

    // Last variant: the earlier path exists but is a file, which counts as nothing to migrate and
    // not as an error.
    fs::remove_all(earlier);
    writeAll(earlier, "an earlier support path that is a file");
    EXPECT_FALSE(SupportMigration::migrateIfNeeded(dataHome.path()));
    EXPECT_TRUE(fs::is_empty(current));
}

TEST_F(SupportMigrationTest, ACurrentFolderThatCannotBeMadeIsAnError) {
    writeEarlierInstallation();
    writeAll(current, "a file where the support folder belongs");
    // A blocked target is thrown and not reported as false, so a caller can tell it from having
    // nothing to copy.
    EXPECT_THROW(SupportMigration::migrateIfNeeded(dataHome.path()), std::system_error);
}

TEST(SupportMigrationNamesTest, SideFilesAreNamedFromTheJobFile) {
    EXPECT_EQ(SupportMigration::sideFiles("jobs.json"),
              (std::vector<std::string>{"jobs.archive.json", "jobs.workspace.json"}));
    // Copied into a vector so that it can be compared whatever range type copiedFiles returns.
    EXPECT_EQ(std::vector<std::string>(SupportMigration::copiedFiles().begin(), SupportMigration::copiedFiles().end()),
              std::vector<std::string>{"jobs.json"});
}

TEST(SupportMigrationDefaultsTest, EarlierSettingsFillOnlyWhatIsMissingOnce) {
    // maxConcurrent exists on both sides with different values, 3 here and 1 in the earlier suite,
    // so the result shows which side wins.
    InMemoryUserDefaults current(InMemoryUserDefaults::Values{{"maxConcurrent", std::int64_t{3}}});
    InMemoryUserDefaults legacy(InMemoryUserDefaults::Values{
        {"maxConcurrent", std::int64_t{1}},
        {"outputDirectory", std::string("/home/u/Downloads/Zendrofel")},
        {"debugLogging", true},
        {"unlisted", std::string("stays behind")},
        {std::string(SupportMigration::defaultsMigrationMarker), false},
    });
    // The list holds awkward keys on purpose: debugLogging twice, extensionId which the earlier
    // suite lacks, and the marker itself, whose earlier value is false. Copying that false would
    // undo the record that the migration ran.
    const std::vector<std::string> keys{"maxConcurrent", "outputDirectory", "debugLogging", "debugLogging",
                                        "extensionId", std::string(SupportMigration::defaultsMigrationMarker)};

    EXPECT_TRUE(SupportMigration::migrateDefaultsIfNeeded(current, &legacy, keys));
    // The whole map is compared, so it also proves that "unlisted" was not copied and that no
    // entry was made for the missing extensionId.
    EXPECT_EQ(current.values(), (InMemoryUserDefaults::Values{
                                    {"maxConcurrent", std::int64_t{3}},
                                    {"outputDirectory", std::string("/home/u/Downloads/Zendrofel")},
                                    {"debugLogging", true},
                                    {std::string(SupportMigration::defaultsMigrationMarker), true},
                                }))
        << "current values kept, the marker set and never taken from the earlier suite";

    // The key is listed and still missing from the current settings, so only the marker can keep
    // this later value out.
    legacy.setValue("extensionId", std::string("abcdefghijklmnopabcdefghijklmnop"));
    EXPECT_FALSE(SupportMigration::migrateDefaultsIfNeeded(current, &legacy, keys));
    EXPECT_FALSE(current.value("extensionId").has_value());
}

TEST(SupportMigrationDefaultsTest, TheMarkerIsSetEvenWithoutAnEarlierSuite) {
    InMemoryUserDefaults current;
    const std::vector<std::string> keys{"speedPreset"};
    // A null suite is accepted. The result is false because nothing was copied, yet the marker is
    // written.
    EXPECT_FALSE(SupportMigration::migrateDefaultsIfNeeded(current, nullptr, keys));
    EXPECT_EQ(current.value(SupportMigration::defaultsMigrationMarker), DefaultsValue(true));

    // A marker the settings store kept as text still counts.
    InMemoryUserDefaults textMarker(
        InMemoryUserDefaults::Values{{std::string(SupportMigration::defaultsMigrationMarker), std::string("true")}});
    // Has a listed value the current settings lack, so it would be copied if the text marker were
    // not recognised.
    InMemoryUserDefaults legacy(InMemoryUserDefaults::Values{{"speedPreset", std::string("low")}});
    EXPECT_FALSE(SupportMigration::migrateDefaultsIfNeeded(textMarker, &legacy, keys));
    EXPECT_FALSE(textMarker.value("speedPreset").has_value());
}

// Numbers read as true when they are not zero, so 2.5 does. Text needs a known word such as
// "true", "YES" or "1"; an unknown one such as "maybe" reads as false and raises no error.
TEST(SupportMigrationDefaultsTest, ValuesReadAsBooleansTheWaySettingsStoresKeepThem) {
    const std::pair<DefaultsValue, bool> cases[] = {
        {true, true},        {false, false},          {std::int64_t{1}, true}, {std::int64_t{0}, false},
        {2.5, true},         {0.0, false},            {std::string("true"), true}, {std::string("YES"), true},
        {std::string("1"), true}, {std::string("false"), false}, {std::string("0"), false}, {std::string(""), false},
        {std::string("maybe"), false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(defaultsValueReadsTrue(value), expected);
}

// Only the ending "Downloads/Zendrofel" counts, with case respected and a trailing slash ignored.
// What comes before is free, so /mnt/disk matches too, while a further "Videos" folder or a
// different parent such as "u" does not.
TEST(SupportMigrationDefaultsTest, TheEarlierDefaultOutputFolderIsRecognisedByItsLastTwoNames) {
    const std::pair<const char*, bool> cases[] = {
        {"/home/u/Downloads/Zendrofel", true},
        {"/home/u/Downloads/Zendrofel/", true},
        {"/mnt/disk/Downloads/Zendrofel", true},
        {"/home/u/downloads/Zendrofel", false},
        {"/home/u/Downloads/Zendrofel/Videos", false},
        {"/home/u/Downloads/zendrofel", false},
        {"/home/u/Downloads/Tavro", false},
        {"/home/u/Zendrofel", false},
    };
    for (const auto& [folder, expected] : cases) {
        EXPECT_EQ(SupportMigration::isLegacyDefaultOutput(folder), expected) << folder;
    }
}

}  // namespace
}  // namespace tavro
