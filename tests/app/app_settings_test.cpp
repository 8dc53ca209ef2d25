// The settings file read into one value and written back: defaults, bounds
// and fallbacks of every key, values that come back as text from the file,
// the carry-over of the earlier product's settings, and a download folder
// that is gone.

#include "app/model/app_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/model/app_paths.h"
#include "app/model/qsettings_defaults_store.h"
#include "core/update/support_migration.h"
#include "tests/app/app_test_environment.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::TempFolder;
using testkit::writeFile;

// Checks how AppSettings is loaded from and saved to real INI files in a temporary home. Tests
// write the file as text or save through a QSettingsDefaultsStore, then load again and compare
// fields. Loading by way of paths also brings over the earlier product's settings, so the first
// load in a home decides whether that step is still open. Where the file's text is compared after
// a save, the store lives in an inner scope and is gone before the file is read. The members
// depend on their order: root, then paths, then file.
class AppSettingsTest : public ::testing::Test {
protected:
    TempFolder root{"tavro-settings"};
    AppPaths paths{testkit::appEnvironmentIn(root.path())};
    fs::path file = paths.settingsFile();

    // A settings file as an earlier run left it: INI text.
    void writeSettingsFile(const std::string& general) {
        fs::create_directories(file.parent_path());
        writeFile(file, "[General]\n" + general);
    }
    // Opens a new store on each call, so the result reflects the file and not an older store
    // object. Loading is not read-only: the first load in a home also leaves the carry-over marker
    // in the store.
    AppSettings loadFresh() {
        QSettingsDefaultsStore store(file);
        return AppSettings::load(store, paths);
    }
};

// No file is written first, so every key is absent and each field shows its fallback.
TEST_F(AppSettingsTest, EmptyFileLoadsTheDefaults) {
    const AppSettings settings = loadFresh();
    EXPECT_EQ(settings.outputDirectory, paths.defaultOutput());
    EXPECT_EQ(settings.outputDirectory, root / "home" / "Downloads" / "Tavro");
    EXPECT_FALSE(fs::exists(settings.outputDirectory)) << "loading creates no folder";
    EXPECT_EQ(settings.maxHeight, std::nullopt);
    EXPECT_FALSE(settings.revealOnComplete);
    EXPECT_FALSE(settings.playOnComplete);
    EXPECT_EQ(settings.speedPreset, SpeedPreset::unlimited);
    // The three rates are 512 KiB, 2 MiB and 8 MiB per second; unusable stored rates fall back to
    // the same numbers.
    EXPECT_EQ(settings.lowBytesPerSecond, 524288);
    EXPECT_EQ(settings.mediumBytesPerSecond, 2097152);
    EXPECT_EQ(settings.highBytesPerSecond, 8388608);
    EXPECT_EQ(settings.maxConcurrent, 2);
    EXPECT_FALSE(settings.debugLogging);
    // A missing user name is nullopt, not an empty string, while a missing host is an empty
    // string.
    EXPECT_EQ(settings.proxy, (ProxyConfiguration{ProxyMode::system, ProxyScheme::http, "", 8080, std::nullopt}));
    EXPECT_EQ(settings.missingOutputDirectory, std::nullopt);
    EXPECT_EQ(settings.outputDirectoryNotice(), std::nullopt);
}

// Each row: what the file holds (as an earlier run left it) and what one
// field loads as.
TEST_F(AppSettingsTest, StoredValuesLoadWithinTheirBounds) {
    // stored is the text below [General]. The checks use non-fatal expectations, so one failing
    // row does not keep the later ones from running.
    struct Row {
        std::string stored;
        std::function<void(const AppSettings&)> check;
    };
    // Without a usable preset the stored rate picks one: 786432 is still low, 786433 to 4194304 is
    // medium, 4194305 is high, and -3 is unlimited. The preset "default" also leaves the choice to
    // the rate, so 2000000 gives medium, whereas "high" wins over a rate of 1. maxConcurrent is
    // clamped to 1 through 4, so -7 becomes 1 and 9 becomes 4.
    const std::vector<Row> rows{
        {"maxBytesPerSecond=786432\n", [](const AppSettings& s) { EXPECT_EQ(s.speedPreset, SpeedPreset::low); }},
        {"maxBytesPerSecond=786433\n", [](const AppSettings& s) { EXPECT_EQ(s.speedPreset, SpeedPreset::medium); }},
        {"maxBytesPerSecond=4194304\n", [](const AppSettings& s) { EXPECT_EQ(s.speedPreset, SpeedPreset::medium); }},
        {"maxBytesPerSecond=4194305\n", [](const AppSettings& s) { EXPECT_EQ(s.speedPreset, SpeedPreset::high); }},
        {"maxBytesPerSecond=-3\n", [](const AppSettings& s) { EXPECT_EQ(s.speedPreset, SpeedPreset::unlimited); }},
        {"speedPreset=default\nmaxBytesPerSecond=2000000\n",
         [](const AppSettings& s) { EXPECT_EQ(s.speedPreset, SpeedPreset::medium); }},
        {"speedPreset=high\nmaxBytesPerSecond=1\n",
         [](const AppSettings& s) { EXPECT_EQ(s.speedPreset, SpeedPreset::high); }},
        {"speedPreset=fast\n", [](const AppSettings& s) { EXPECT_EQ(s.speedPreset, SpeedPreset::unlimited); }},
        {"maxConcurrent=0\n", [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent, 1); }},
        {"maxConcurrent=-7\n", [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent, 1); }},
        {"maxConcurrent=9\n", [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent, 4); }},
        {"maxConcurrent=3\n", [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent, 3); }},
        {"maxConcurrent=many\n", [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent, 1); }},
        {"speedLowBytes=0\nspeedMediumBytes=-5\nspeedHighBytes=x\n",
         [](const AppSettings& s) {
             // Zero, negative and non-numeric rates all return to the defaults. maxConcurrent
             // behaves differently: the text "many" loads as 1, the lower bound, although a
             // missing key loads as 2.
             EXPECT_EQ(s.lowBytesPerSecond, 524288);
             EXPECT_EQ(s.mediumBytesPerSecond, 2097152);
             EXPECT_EQ(s.highBytesPerSecond, 8388608);
         }},
        {"speedLowBytes=1000\n", [](const AppSettings& s) { EXPECT_EQ(s.lowBytesPerSecond, 1000); }},
        {"preferredMaxHeight=0\n", [](const AppSettings& s) { EXPECT_EQ(s.maxHeight, std::nullopt); }},
        {"preferredMaxHeight=-1\n", [](const AppSettings& s) { EXPECT_EQ(s.maxHeight, std::nullopt); }},
        {"preferredMaxHeight=1080\n", [](const AppSettings& s) { EXPECT_EQ(s.maxHeight, 1080); }},
        {"revealOnComplete=true\nplayOnComplete=false\ndebugLogging=true\n",
         [](const AppSettings& s) {
             // The middle flag is stored as false between two true ones, so mixing up the keys
             // would show.
             EXPECT_TRUE(s.revealOnComplete);
             EXPECT_FALSE(s.playOnComplete);
             EXPECT_TRUE(s.debugLogging);
         }},
        // Not a Boolean: read as false.
        {"revealOnComplete=1\ndebugLogging=yes\n",
         [](const AppSettings& s) {
             EXPECT_FALSE(s.revealOnComplete);
             EXPECT_FALSE(s.debugLogging);
         }},
        {"proxyPort=0\n", [](const AppSettings& s) { EXPECT_EQ(s.proxy.port, 8080); }},
        {"proxyPort=70000\n", [](const AppSettings& s) { EXPECT_EQ(s.proxy.port, 8080); }},
        {"proxyPort=65535\n", [](const AppSettings& s) { EXPECT_EQ(s.proxy.port, 65535); }},
        {"proxyScheme=SOCKS5\n", [](const AppSettings& s) { EXPECT_EQ(s.proxy.scheme, ProxyScheme::http); }},
        {"proxyScheme=socks5h\nproxyMode=manual\nproxyHost=proxy.test\nproxyUsername=\" al \"\n",
         [](const AppSettings& s) {
             // Names are matched by exact case: "SOCKS5" in the row above loads as http and
             // "Manual" in the row below as system, while these lower-case spellings are accepted.
             EXPECT_EQ(s.proxy.scheme, ProxyScheme::socks5h);
             EXPECT_EQ(s.proxy.mode, ProxyMode::manual);
             EXPECT_EQ(s.proxy.host, "proxy.test");
             // The quotes in the INI text keep the outer blanks, which QSettings would otherwise
             // trim before the value gets here.
             EXPECT_EQ(s.proxy.username, " al ") << "a stored user name is used unchanged";
         }},
        {"proxyMode=Manual\n", [](const AppSettings& s) { EXPECT_EQ(s.proxy.mode, ProxyMode::system); }},
    };
    for (const auto& row : rows) {
        // Puts the row's text into a failure message, which would otherwise point only at a
        // lambda.
        SCOPED_TRACE(row.stored);
        // This overwrites the carry-over marker of the previous row too. That does no harm here,
        // because no earlier settings file exists that could be brought over again.
        writeSettingsFile(row.stored);
        row.check(loadFresh());
    }
}

TEST_F(AppSettingsTest, ASavedValueLoadsTheSameInTheNextRun) {
    AppSettings settings = loadFresh();
    // The folder must exist, or the next load would report it as missing and put the default
    // folder in its place.
    fs::create_directories(root / "media");
    settings.chooseOutputDirectory(root / "media");
    // From here on each assigned value differs from its default, so a field that save or load
    // leaves out cannot pass the whole-value comparison by accident.
    settings.maxHeight = 720;
    settings.revealOnComplete = true;
    settings.playOnComplete = true;
    settings.speedPreset = SpeedPreset::medium;
    settings.lowBytesPerSecond = 100'000;
    settings.mediumBytesPerSecond = 3'000'000;
    settings.highBytesPerSecond = 9'000'000;
    settings.maxConcurrent = 3;
    settings.debugLogging = true;
    settings.proxy = ProxyConfiguration{ProxyMode::manual, ProxyScheme::socks5, "proxy.test", 1080, "alice"};
    {
        QSettingsDefaultsStore store(file);
        ASSERT_TRUE(settings.save(store));
    }
    // The next run reads the file's text (a copy, so this process's cache of
    // the file cannot answer instead).
    const fs::path nextRun = root / "next-run.conf";
    writeFile(nextRun, readFile(file));
    QSettingsDefaultsStore copied(nextRun);
    // Compares the complete value, not single fields, after all of it has gone through INI text.
    EXPECT_EQ(AppSettings::load(copied, nullptr, paths.defaultOutput()), settings);

    // Within the same run the typed values read back as well.
    QSettingsDefaultsStore store(file);
    AppSettings again = AppSettings::load(store, paths);
    again.debugLogging = false;
    ASSERT_TRUE(again.save(store));
    EXPECT_FALSE(AppSettings::load(store, paths).debugLogging);
}

TEST_F(AppSettingsTest, SaveWritesTheRateOfThePresetAndDropsABlankUserName) {
    // lowRate is the low preset's own rate before the save; storedRate is what maxBytesPerSecond
    // must then hold in the file.
    struct Row {
        SpeedPreset preset;
        std::int64_t lowRate;
        std::int64_t storedRate;
    };
    // Unlimited and useDefault both store 0. Low stores its own rate but at least 1024, so 512
    // becomes 1024 and 600000 stays. Medium ignores the low rate and stores its own 2097152.
    for (const Row row : {Row{SpeedPreset::unlimited, 524288, 0}, Row{SpeedPreset::useDefault, 524288, 0},
                          Row{SpeedPreset::low, 512, 1024}, Row{SpeedPreset::low, 600'000, 600'000},
                          Row{SpeedPreset::medium, 512, 2097152}}) {
        AppSettings settings = loadFresh();
        settings.speedPreset = row.preset;
        settings.lowBytesPerSecond = row.lowRate;
        settings.maxConcurrent = 9;  // stored as it stands
        settings.proxy.username = "  \n ";
        {
            QSettingsDefaultsStore store(file);
            // A name is already stored, so the save has to remove the key; merely not writing the
            // blank one would leave "earlier" in the file.
            store.setValue(SettingsKeys::proxyUsername, std::string("earlier"));
            ASSERT_TRUE(settings.save(store));
        }
        const std::string written = readFile(file);
        // The line breaks on both sides make this match a whole line; without them 1024 would also
        // be found inside 10240.
        EXPECT_NE(written.find("\nmaxBytesPerSecond=" + std::to_string(row.storedRate) + "\n"), std::string::npos) << written;
        // The low rate itself is written without the lower limit of 1024: for the row with 512
        // this line holds 512 while maxBytesPerSecond holds 1024.
        EXPECT_NE(written.find("\nspeedLowBytes=" + std::to_string(row.lowRate) + "\n"), std::string::npos) << written;
        // The upper bound of 4 is applied when loading, so the file may hold 9.
        EXPECT_NE(written.find("\nmaxConcurrent=9\n"), std::string::npos) << written;
        EXPECT_EQ(written.find("proxyUsername"), std::string::npos) << written;
    }
}

TEST_F(AppSettingsTest, TheEarlierDefaultFolderGivesWayToTheCurrentOne) {
    // The second path lies outside this home and ends in a slash. Both must be recognised, so the
    // match cannot rest on the full path below the current home.
    for (const fs::path& earlier : {root / "home" / "Downloads" / "Zendrofel", root / "elsewhere" / "Downloads" / "Zendrofel/"}) {
        // The folder is made to exist, so moving to the default cannot be explained by the folder
        // being gone.
        fs::create_directories(earlier);
        writeSettingsFile("outputDirectory=" + earlier.string() + "\n");
        const AppSettings settings = loadFresh();
        EXPECT_EQ(settings.outputDirectory, paths.defaultOutput()) << earlier;
        EXPECT_EQ(settings.missingOutputDirectory, std::nullopt) << "a planned move, not a missing folder";
    }
}

// A folder that is gone (an unplugged drive) is named to the user; the
// default folder stands in for this run, and the stored choice survives
// saves until the user picks another folder.
TEST_F(AppSettingsTest, AMissingDownloadFolderIsReportedAndKept) {
    const fs::path external = root / "media" / "Videos";
    const fs::path file_in_place = root / "a-file";
    writeFile(file_in_place, "");
    // A relative path names a folder only by where the program started.
    const fs::path startedIn = fs::current_path();
    // With root as the working directory, relative-folder does exist when it is looked up. It is
    // therefore turned down for being relative, not for being absent.
    fs::current_path(root.path());
    fs::create_directories("relative-folder");
    // Three ways to be unusable: a path that does not exist, a path that is a file, and a relative
    // path. All three must give the same fallback and the same kind of notice.
    for (const fs::path& missing : {external, file_in_place, fs::path("relative-folder")}) {
        SCOPED_TRACE(missing);
        writeSettingsFile("outputDirectory=" + missing.string() + "\n");
        AppSettings settings = loadFresh();
        EXPECT_EQ(settings.outputDirectory, paths.defaultOutput());
        EXPECT_EQ(settings.missingOutputDirectory, missing);
        const auto notice = settings.outputDirectoryNotice();
        ASSERT_TRUE(notice);
        EXPECT_NE(notice->find(missing.string()), std::string::npos) << *notice;
        EXPECT_NE(notice->find(paths.defaultOutput().string()), std::string::npos) << *notice;

        // Changes something unrelated, so that the save has a reason of its own. It must write the
        // missing path back, not the default folder that outputDirectory holds for this run.
        settings.maxConcurrent = 3;
        {
            QSettingsDefaultsStore store(file);
            ASSERT_TRUE(settings.save(store));
        }
        QSettingsDefaultsStore store(file);
        // If the default had been stored instead, plugging the drive back in would no longer bring
        // the user's folder back.
        EXPECT_EQ(store.value(SettingsKeys::outputDirectory), DefaultsValue(missing.string()));
    }

    fs::current_path(startedIn);

    // Back again: used without a word.
    fs::create_directories(external);
    writeSettingsFile("outputDirectory=" + external.string() + "\n");
    AppSettings settings = loadFresh();
    EXPECT_EQ(settings.outputDirectory, external);
    EXPECT_EQ(settings.outputDirectoryNotice(), std::nullopt);

    // The user's new choice replaces the missing one.
    fs::remove(external);
    settings = loadFresh();
    ASSERT_TRUE(settings.missingOutputDirectory);
    fs::create_directories(root / "chosen");
    // Choosing through the method also clears the missing folder. Otherwise the save would keep
    // the old path, as it did in the loop above.
    settings.chooseOutputDirectory(root / "chosen");
    EXPECT_EQ(settings.outputDirectoryNotice(), std::nullopt);
    {
        QSettingsDefaultsStore store(file);
        ASSERT_TRUE(settings.save(store));
    }
    EXPECT_EQ(loadFresh().outputDirectory, root / "chosen");
}

TEST_F(AppSettingsTest, ASaveThatCannotBeWrittenIsReported) {
    // A file where the settings folder should be.
    fs::create_directories(file.parent_path().parent_path());
    writeFile(file.parent_path(), "not a folder");
    QSettingsDefaultsStore store(file);
    AppSettings settings = AppSettings::load(store, paths);
    settings.maxConcurrent = 3;
    // The same store is used again after the failure, because the unsaved value exists only in its
    // memory; a store opened anew would find nothing on disk.
    EXPECT_FALSE(settings.save(store));
    // Kept in memory for a later save.
    EXPECT_EQ(AppSettings::load(store, paths).maxConcurrent, 3);
}

// The earlier product's settings come over once per user: only its 13
// keys, only into keys this file lacks, and never again once the marker is
// set, whatever the earlier file holds by then.
TEST_F(AppSettingsTest, EarlierSettingsComeOverOnce) {
    const fs::path legacy = paths.legacySettingsFile();
    fs::create_directories(legacy.parent_path());
    // The file mixes three kinds of keys: ones to bring over, preferredMaxHeight, which the
    // current file already has, and proxy and unrelated keys, which must stay behind.
    writeFile(legacy,
              "[General]\n"
              "maxConcurrent=3\n"
              "preferredMaxHeight=480\n"
              "speedPreset=low\n"
              "extensionId=abcdefghijklmnopabcdefghijklmnop\n"
              "didSeeFirstRun=true\n"
              "proxyMode=manual\n"
              "proxyHost=legacy.test\n"
              "unrelated=1\n");
    writeSettingsFile("preferredMaxHeight=1080\n");

    // This load performs the carry-over and already returns the merged result: 3 from the earlier
    // file, 1080 from the current one.
    AppSettings settings = loadFresh();
    EXPECT_EQ(settings.maxConcurrent, 3);
    EXPECT_EQ(settings.maxHeight, 1080) << "a key the current file has stays";
    EXPECT_EQ(settings.speedPreset, SpeedPreset::low);
    EXPECT_EQ(settings.proxy.mode, ProxyMode::system) << "proxy keys are not carried over";
    {
        QSettingsDefaultsStore store(file);
        EXPECT_EQ(store.value(SettingsKeys::extensionId), DefaultsValue(std::string("abcdefghijklmnopabcdefghijklmnop")));
        // The value is still the text "true", not a Boolean, since it was copied from INI text.
        EXPECT_EQ(store.value(SettingsKeys::didSeeFirstRun), DefaultsValue(std::string("true")));
        EXPECT_EQ(store.value("unrelated"), std::nullopt);
        EXPECT_EQ(store.value(SettingsKeys::proxyHost), std::nullopt);
        const auto marker = store.value(SupportMigration::defaultsMigrationMarker);
        ASSERT_TRUE(marker);
        // The marker is read by its meaning, so the check does not depend on whether it comes back
        // as text or as a Boolean.
        EXPECT_TRUE(defaultsValueReadsTrue(*marker));
    }
    const std::string legacyBytes = readFile(legacy);

    // The earlier file changes and a key is removed here: nothing comes over.
    writeFile(legacy, "[General]\nmaxConcurrent=4\nspeedHighBytes=999999\n");
    {
        QSettingsDefaultsStore store(file);
        // Removing the key recreates the condition under which a carry-over would fill it. Only
        // the marker now keeps the earlier file's 4 from coming in.
        store.removeValue(SettingsKeys::maxConcurrent);
        // Flushes the removal, so that the store opened by the next load sees it.
        ASSERT_TRUE(store.sync());
    }
    settings = loadFresh();
    // 2 is the default; 4 would mean the earlier file had been read again. The high rate tells the
    // same for a key that this file never had.
    EXPECT_EQ(settings.maxConcurrent, 2);
    EXPECT_EQ(settings.highBytesPerSecond, 8388608);
    EXPECT_EQ(readFile(legacy), "[General]\nmaxConcurrent=4\nspeedHighBytes=999999\n") << "never written";
    EXPECT_NE(legacyBytes, "");
}

TEST_F(AppSettingsTest, WithoutAnEarlierFileTheCarryOverIsStillDoneOnce) {
    // Must run before the earlier file exists: this load finds nothing to bring over but still
    // closes the step, so the 4 written below stays unread.
    const AppSettings first = loadFresh();
    const fs::path legacy = paths.legacySettingsFile();
    fs::create_directories(legacy.parent_path());
    writeFile(legacy, "[General]\nmaxConcurrent=4\n");
    EXPECT_EQ(loadFresh().maxConcurrent, 2) << "an earlier file that appears later is not read";
    EXPECT_EQ(first.maxConcurrent, 2);
}

}  // namespace
}  // namespace tavro
