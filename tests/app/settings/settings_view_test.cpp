// The settings form over a real model in a temporary home, driven through
// its widgets: each section's controls write the settings file and reach
// the queue, the log and the proxy in force; downloads go through a real
// tinyproxy and a real microsocks chosen in the Network section with the
// password kept in the secret store only; the update check runs against a
// local nginx serving a feed signed with a key made for the run; the two
// copies of the form (settings window, Settings tab) show each other's
// changes.

#include "app/settings/settings_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/browser/browser_setup_controls.h"
#include "app/model/app_services.h"
#include "app/model/proxy_credential_store.h"
#include "app/settings/folder_path_label.h"
#include "app/settings/settings_bindings.h"
#include "app/window/app_scenes.h"
#include "app/window/app_sheet_catalog.h"
#include "core/platform/generic_password_store.h"
#include "core/update/app_release.h"
#include "core/update/app_update_client.h"
#include "core/update/app_update_error.h"
#include "core/update/helper_updater.h"
#include "core/update/public_urls.h"
#include "core/util/clock.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/app/style/screenshots.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/update_signing.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::waitUntil;
using State = JobSummary::State;

// The update test's clock is set to this moment and the feed's issue and expiry times are computed
// from it, so whether the signed feed is current does not depend on the day the tests run.
constexpr std::int64_t kNow = 1'750'000'000;

// What choosing an item in a picker's pop-up does.
void choose(QComboBox& picker, const QString& text) {
    // The text must match an item exactly, and findText gives -1 when none does. The ASSERT leaves
    // just this helper, so after a missing item the calling test goes on with the picker
    // unchanged.
    const int index = picker.findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    picker.setCurrentIndex(index);
    // Qt sends activated for a user's choice and not for setCurrentIndex, so it is emitted by
    // hand. It also goes out when the item was already current, which the test about picking the
    // same proxy mode again relies on.
    emit picker.activated(index);
}

// Replaces a field's text by typing, then presses Return.
void typeInto(QLineEdit& field, const QString& text, bool submit = true) {
    // Selecting everything first makes the first key replace the old text. keyClicks with an empty
    // text sends no key at all, so clearing a field takes a Backspace on the selection.
    field.setFocus();
    field.selectAll();
    if (text.isEmpty())
        QTest::keyClick(&field, Qt::Key_Backspace);
    else
        QTest::keyClicks(&field, text);
    // Return ends the edit, which the rate and port fields need before their number is converted.
    // Host, user name and password are taken on each keystroke, so the tests pass false for them.
    if (submit) QTest::keyClick(&field, Qt::Key_Return);
}

// --- The conversions of the controls, as one table each.

TEST(SettingsBindingsTest, RatesHeightsSpeedsConcurrencyAndTheProxyFieldsConvertAsTheFormShowsThem) {
    // Shown rates are whole kilobytes, rounded down but not below 1: 2047 / 1024 gives 1, 2048
    // gives 2, and 1023, which would round down to 0, is shown as 1.
    struct Rate {
        std::int64_t stored;
        std::int64_t shown;
    };
    for (const Rate& rate : {Rate{524'288, 512}, Rate{2'097'152, 2048}, Rate{8'388'608, 8192}, Rate{1023, 1},
                             Rate{1, 1}, Rate{1024, 1}, Rate{1500, 1}, Rate{2047, 1}, Rate{2048, 2}}) {
        EXPECT_EQ(SettingsBindings::kbShown(rate.stored), rate.shown) << rate.stored;
    }
    // Typed kilobytes are brought into range and then multiplied by 1024, so 10 and -5 both become
    // 64 * 1024 = 65536. The order matters for INT64_MAX: multiplied first it would overflow,
    // which the check for a positive result would catch. Typing can go past the stepper's top of
    // 102400, as 200000 is stored unchanged.
    struct Typed {
        std::int64_t typed;
        std::int64_t stored;
    };
    for (const Typed& typed : {Typed{10, 65'536}, Typed{64, 65'536}, Typed{3000, 3'072'000}, Typed{-5, 65'536},
                               Typed{200'000, 204'800'000},
                               Typed{INT64_MAX, SettingsLimits::maximumKBPerSecond * 1024}}) {
        EXPECT_EQ(SettingsBindings::kbStored(typed.typed), typed.stored) << typed.typed;
        EXPECT_GT(SettingsBindings::kbStored(typed.typed), 0);
    }
    // The Medium stepper: steps of 128, stopping at 64 and 102400.
    EXPECT_EQ(SettingsBindings::kbStepped(2048, 128, true), 2176);
    EXPECT_EQ(SettingsBindings::kbStepped(2048, 128, false), 1920);
    // The result of the step is what gets limited: 100 - 128 = -28 becomes 64, and 102300 + 128 =
    // 102428 becomes 102400.
    EXPECT_EQ(SettingsBindings::kbStepped(100, 128, false), 64);
    EXPECT_EQ(SettingsBindings::kbStepped(102'300, 128, true), 102'400);
    // The starting value is not raised to 64 before the step. If it were, the answer here would be
    // 128 and not 1 + 64 = 65.
    EXPECT_EQ(SettingsBindings::kbStepped(1, 64, true), 65);

    // The picker and the settings file use 0 for "no limit", while the settings in memory use an
    // absent value. The two conversions must stay each other's inverse, or a restart would turn
    // "Highest available" into a limit of 0.
    EXPECT_EQ(SettingsBindings::heightShown(std::nullopt), 0);
    EXPECT_EQ(SettingsBindings::heightStored(0), std::nullopt);
    EXPECT_EQ(SettingsBindings::heightStored(720), 720);
    // The form has no separate entry for useDefault in this conversion: it is stored as unlimited,
    // and a real preset such as medium passes through unchanged.
    EXPECT_EQ(SettingsBindings::speedStored(SpeedPreset::useDefault), SpeedPreset::unlimited);
    EXPECT_EQ(SettingsBindings::speedStored(SpeedPreset::medium), SpeedPreset::medium);
    for (const auto& [picked, stored] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-3, 1}, {0, 1}, {1, 1}, {4, 4}, {9, 4}})
        EXPECT_EQ(SettingsBindings::concurrentStored(picked), stored) << picked;
    for (const auto& [entered, stored] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 1}, {-8, 1}, {1, 1}, {8080, 8080}, {65'535, 65'535}, {70'000, 65'535}})
        EXPECT_EQ(SettingsBindings::portStored(entered), stored) << entered;
    // Just the empty text means "no user name". Spaces are not trimmed, because a proxy login may
    // contain them, so two spaces stay two spaces.
    EXPECT_EQ(SettingsBindings::usernameStored(""), std::nullopt);
    EXPECT_EQ(SettingsBindings::usernameStored("  "), std::optional<std::string>("  "));
}

// The test calls the line-splitting function directly with measured font metrics, so no label has
// to be shown and the result does not depend on the size of a window.
TEST(FolderPathLabelTest, ALongPathTakesTwoLinesAndKeepsItsStartAndItsEnd) {
    QLabel probe;
    const QFontMetrics metrics = probe.fontMetrics();
    const QString shortPath = QStringLiteral("/home/user/Downloads/Tavro");
    EXPECT_EQ(FolderPathLabel::linesFor(shortPath, metrics, 4000), QStringList{shortPath});

    // Forty numbered folders make the path far too long for two lines of the width chosen below,
    // so the middle has to be dropped.
    QString longPath = QStringLiteral("/media/archive");
    for (int i = 0; i < 40; ++i) longPath += QStringLiteral("/folder-") + QString::number(i);
    longPath += QStringLiteral("/Final Name");
    // The width is measured from a piece of the path in the current font and not given in pixels,
    // so the same break is possible whatever font the machine has.
    const int width = metrics.horizontalAdvance(QStringLiteral("/media/archive/folder-0/folder-1/folder-2"));
    const QStringList lines = FolderPathLabel::linesFor(longPath, metrics, width);
    // An ASSERT, since the checks below index both lines and would read past the end of a shorter
    // list.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("/media/archive/"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Final Name"))) << lines[1].toStdString();
    // The ellipsis stands on the second line, before the kept end: the first line shows the start
    // of the path uncut, and what is left out lies between the two.
    EXPECT_TRUE(lines[1].contains(QChar(0x2026))) << lines[1].toStdString();
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
}

// --- The form over a real model.

class SettingsViewTest : public ::testing::Test {
protected:
    // Everything the model reads or writes is placed under the temporary root. The runtime
    // folder's permissions are replaced, not added to, so it ends up open to its owner alone
    // whatever the umask of the test run is.
    SettingsViewTest() {
        environment = testkit::appEnvironmentIn(root.path());
        environment.searchPath = {"/usr/bin"};
        runtime = root.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        testkit::writeProgram(environment.executable.parent_path() / "TavroHost");
    }
    // The view is built on the model and the model on the services, so they are released in that
    // order. Tests that restart the program in mid-test follow the same order before they call
    // start() again.
    ~SettingsViewTest() override {
        view.reset();
        model.reset();
        services.reset();
    }

    // A build without a release team and without keys unless the test says
    // otherwise.
    static AppUpdateSetup plainBuild() {
        AppUpdateSetup updates;
        updates.trustedKeys = UpdateKeyTable{};
        updates.teamIdentifier = std::optional<std::string>();
        return updates;
    }

    // Builds services and model as one program start. Calling it again after releasing the old
    // ones acts as the next start: the settings file under the root is found again, but the secret
    // store is a new, empty one each time.
    AppModel& start(AppUpdateSetup updates = plainBuild()) {
        auto items = std::make_unique<InMemoryGenericPasswordStore>();
        // The pointer is taken before the store is moved into the services, which own it from then
        // on. It lets a test look into the store behind the model's back and is good until the
        // services are released.
        secrets = items.get();
        services = std::make_unique<AppServices>(AppPaths(environment), std::move(items));
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime;
        // The link resolves to the test program's own path, which becomes the single entry in the
        // list of allowed peers.
        options.allowedPeerPaths = std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        // An interval much longer than a test run keeps the periodic browser status check from
        // changing the form while a test looks at it.
        options.browserStatusInterval = std::chrono::hours(1);
        options.updates = std::move(updates);
        model = std::make_unique<AppModel>(*services, std::move(options));
        // The form takes no input while the saved queue is being restored, so a test that clicked
        // earlier would have no effect. This is an EXPECT because an ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(waitUntil([this] { return !model->state().isRestoringLibrary; }));
        return *model;
    }

    // Needs start() first, as the form reads the model when it is built. Settings changed between
    // the two calls are therefore what the form opens with, which some tests use for values its
    // controls cannot produce.
    SettingsView& show(BrowserSetupPresentationHost host = BrowserSetupPresentationHost::settingsWindow) {
        view = std::make_unique<SettingsView>(*model, host);
        // Shorter than the screen, so every control can be scrolled to.
        view->resize(SceneMetrics::kSettingsIdealWidth, 560);
        view->show();
        // The mouse clicks of press() go to a place in the window, so the window has to be on the
        // screen and laid out before the first of them.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }

    // Finds a control by object name and type. A missing one throws, which gtest reports as a
    // failure of this test with the name in the message, where a null pointer would bring down the
    // whole run.
    template <typename Widget>
    Widget& child(const char* name) {
        auto* widget = view->findChild<Widget*>(QString::fromUtf8(name));
        if (widget == nullptr) throw std::runtime_error(std::string("no ") + name);
        return *widget;
    }
    QLabel& label(const char* name) { return child<QLabel>(name); }
    // Clicks a control where the user would: scrolled into the form's view
    // first, since the click lands on the window at the control's place.
    void press(QWidget& control) {
        child<QScrollArea>("settings-scroll").ensureWidgetVisible(&control);
        // A switch reacts on its box and its title, not on the empty width
        // the layout gives it.
        const QPoint at = qobject_cast<QCheckBox*>(&control) != nullptr ? QPoint(8, control.height() / 2)
                                                                        : control.rect().center();
        QTest::mouseClick(&control, Qt::LeftButton, {}, at);
    }
    void click(const char* name) { press(child<QPushButton>(name)); }

    // The settings file as the next start reads it.
    QVariant stored(const char* key) const {
        // Opened anew for each question, by the path the services use, so the answer comes from
        // the settings storage and not from the model. A key that was not saved gives an invalid
        // QVariant, whose text is empty.
        QSettings file(QString::fromStdString(services->paths().settingsFile().string()), QSettings::IniFormat);
        return file.value(QString::fromUtf8(key));
    }
    // A file that does not exist yet counts as empty text, so the before-and-after comparisons
    // also hold before the first save.
    std::string settingsFileText() const {
        const fs::path file = services->paths().settingsFile();
        return fs::exists(file) ? testkit::readFile(file) : std::string();
    }

    // Asks the store directly for the item under the service and account that ProxyCredentialStore
    // uses. A password held just in the session's memory would come back as absent here, so a
    // value proves it reached the secret store.
    std::optional<std::string> storedSecret() const {
        const auto item = secrets->item(GenericPasswordQuery{std::string(ProxyCredentialStore::service),
                                                             std::string(ProxyCredentialStore::account),
                                                             std::nullopt, std::nullopt});
        if (!item) return std::nullopt;
        return item->value;
    }

    // The id is what finished() later looks for, so it must differ between downloads of one test.
    // The queue answers with an error or nothing, and the message is read just when the check
    // fails, that is, when there is an error to read.
    void enqueue(const std::string& id, const std::string& url) {
        CaptureJob capture;
        capture.jobId = id;
        capture.kind = MediaKind::file;
        capture.pageTitle = "Item " + id;
        capture.source.url = url;
        capture.selection = Selection{};
        const auto refused = model->queue()->enqueueDownload(capture);
        ASSERT_EQ(refused, std::nullopt) << refused->message();
    }

    // Waits for either ending, so a failed download comes back at once with its message instead of
    // using up the whole time limit. When the limit passes, the failure is recorded and an empty
    // summary is returned, so callers check the state before they use the path.
    JobSummary finished(const std::string& id) {
        std::optional<JobSummary> found;
        EXPECT_TRUE(waitUntil([&] {
            for (const JobSummary& job : model->queue()->localSnapshot().jobs)
                if (job.jobId == id && (job.state == State::done || job.state == State::error)) found = job;
            return found.has_value();
        })) << id;
        return found.value_or(JobSummary{});
    }

    // Declared first, so it is there when the constructor builds paths from it and is removed
    // after everything that keeps files in it.
    testkit::TempFolder root{"tavro-settings-view"};
    AppEnvironment environment;
    fs::path runtime;
    // Shared with the model and kept across restarts within a test, so the recorded calls of both
    // runs add up in one list.
    std::shared_ptr<testkit::RecordedDesktop> desktop = std::make_shared<testkit::RecordedDesktop>();
    // Not owned: null before start(), pointing into the services afterwards, and set anew by each
    // start().
    InMemoryGenericPasswordStore* secrets = nullptr;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SettingsView> view;
};

// Uses the main window as host because show() defaults to the settings window; a form that ignored
// its argument would pass with the default and fail here.
TEST_F(SettingsViewTest, EightSectionsInOrderWithTheBrowserControlsOfItsWindow) {
    start();
    SettingsView& form = show(BrowserSetupPresentationHost::mainWindow);
    QStringList titles;
    // This collects group boxes at any depth in the order of the child lists, so a box nested in a
    // section or a section added in another place changes the list and fails the comparison.
    for (QGroupBox* box : form.findChildren<QGroupBox*>()) titles << box->title();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Files"), QStringLiteral("Quality"), QStringLiteral("Speed"),
                                   QStringLiteral("Extractors"), QStringLiteral("Browsers"),
                                   QStringLiteral("Diagnostics"), QStringLiteral("Network"),
                                   QStringLiteral("About")}));
    ASSERT_NE(form.browserSlot(), nullptr);
    EXPECT_EQ(form.browserSlot()->objectName(), QStringLiteral("settings-browser-slot"));
    // Exactly one item: the slot holds the browser controls and nothing beside them, so taking
    // item 0 below is enough to reach them.
    ASSERT_EQ(form.browserSlot()->layout()->count(), 1);
    auto* controls = qobject_cast<BrowserSetupControls*>(form.browserSlot()->layout()->itemAt(0)->widget());
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(controls->presentationHost(), BrowserSetupPresentationHost::mainWindow);
    EXPECT_EQ(form.browserSlot()->parentWidget(), form.section(QStringLiteral("Browsers")));
    EXPECT_EQ(form.presentationHost(), BrowserSetupPresentationHost::mainWindow);
    EXPECT_EQ(label("settings-version").text(), QStringLiteral("Tavro 1.1.0"));
}

TEST_F(SettingsViewTest, FilesQualitySpeedAndConcurrencyAreSavedAndReachTheQueue) {
    start();
    show();
    // Defaults as shown.
    EXPECT_EQ(child<QComboBox>("settings-max-height").currentText(), QStringLiteral("Highest available"));
    EXPECT_EQ(child<QComboBox>("settings-speed-preset").currentText(), QStringLiteral("Unlimited"));
    // Rates are shown in the user's number format, so 2048 may carry a group separator. The
    // expected text is made with the same locale; two-digit values such as 64 have no separator
    // and can be written out.
    EXPECT_EQ(child<QLineEdit>("settings-rate-low").text(), QLocale().toString(512));
    EXPECT_EQ(child<QLineEdit>("settings-rate-medium").text(), QLocale().toString(2048));
    EXPECT_EQ(child<QLineEdit>("settings-rate-high").text(), QLocale().toString(8192));
    EXPECT_EQ(child<QComboBox>("settings-max-concurrent").currentText(), QStringLiteral("2"));

    press(child<QCheckBox>("settings-reveal-on-complete"));
    press(child<QCheckBox>("settings-play-on-complete"));
    EXPECT_TRUE(model->settings().revealOnComplete);
    EXPECT_TRUE(model->settings().playOnComplete);
    EXPECT_EQ(stored("revealOnComplete").toString(), QStringLiteral("true"));
    EXPECT_EQ(stored("playOnComplete").toString(), QStringLiteral("true"));

    choose(child<QComboBox>("settings-max-height"), QStringLiteral("Up to 720p"));
    EXPECT_EQ(model->settings().maxHeight, 720);
    EXPECT_EQ(stored("preferredMaxHeight").toInt(), 720);
    // Going back to no limit must be saved too: the model holds an absent value and the file holds
    // 0, replacing the 720 written a moment ago.
    choose(child<QComboBox>("settings-max-height"), QStringLiteral("Highest available"));
    EXPECT_EQ(model->settings().maxHeight, std::nullopt);
    EXPECT_EQ(stored("preferredMaxHeight").toInt(), 0);
    // Left on a value that is not the default, so the restart at the end can tell a restored
    // choice from a fresh one.
    choose(child<QComboBox>("settings-max-height"), QStringLiteral("Up to 1080p"));

    choose(child<QComboBox>("settings-speed-preset"), QStringLiteral("Medium"));
    EXPECT_EQ(model->settings().speedPreset, SpeedPreset::medium);
    EXPECT_EQ(stored("speedPreset").toString(), QStringLiteral("medium"));

    // Typed rates: 10 is raised to 64 KB/s; 3000 is stored as typed.
    typeInto(child<QLineEdit>("settings-rate-low"), QStringLiteral("10"));
    // 10 is below the floor of 64, so 64 * 1024 = 65536 is stored, and the field is rewritten to
    // show what is in force and not what was typed.
    EXPECT_EQ(model->settings().lowBytesPerSecond, 65'536);
    EXPECT_EQ(child<QLineEdit>("settings-rate-low").text(), QStringLiteral("64"));
    typeInto(child<QLineEdit>("settings-rate-medium"), QStringLiteral("3000"));
    EXPECT_EQ(model->settings().mediumBytesPerSecond, 3'072'000);
    EXPECT_EQ(stored("speedMediumBytes").toLongLong(), 3'072'000);
    // Text that is no number leaves the rate as it was.
    typeInto(child<QLineEdit>("settings-rate-high"), QStringLiteral("fast"));
    // Still the default of 8192 * 1024 = 8388608. The field drops the word and shows the stored
    // rate again.
    EXPECT_EQ(model->settings().highBytesPerSecond, 8'388'608);
    EXPECT_EQ(child<QLineEdit>("settings-rate-high").text(), QLocale().toString(8192));

    // The Medium stepper moves by 128 and stops at 64.
    press(child<QToolButton>("settings-rate-medium-up"));
    // The step starts from the typed 3000, giving 3128 KB/s, so the button works on the stored
    // rate and not on a value of its own.
    EXPECT_EQ(model->settings().mediumBytesPerSecond, (3000 + 128) * 1024);
    // From 100 a full step down would give -28. The rate stops at 64 instead, and with nothing
    // left below it the down button goes grey.
    typeInto(child<QLineEdit>("settings-rate-medium"), QStringLiteral("100"));
    press(child<QToolButton>("settings-rate-medium-down"));
    EXPECT_EQ(model->settings().mediumBytesPerSecond, 64 * 1024);
    EXPECT_EQ(child<QLineEdit>("settings-rate-medium").text(), QStringLiteral("64"));
    EXPECT_FALSE(child<QToolButton>("settings-rate-medium-down").isEnabled());

    choose(child<QComboBox>("settings-max-concurrent"), QStringLiteral("4"));
    EXPECT_EQ(model->settings().maxConcurrent, 4);
    // The model changes at once but the queue takes the new values over a little later, so both of
    // these are waited for and not read directly.
    ASSERT_TRUE(waitUntil([&] { return model->queue()->maxConcurrent() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return model->queue()->preferences() == model->settings().downloadPreferences(); }));
    // The Medium preset was chosen above and the Medium rate has since been stepped down to 64
    // KB/s, so that rate is the limit the queue applies. It shows that a changed rate reaches the
    // queue without choosing the preset again.
    EXPECT_EQ(model->queue()->preferences().maxBytesPerSecond(), 64 * 1024);
    EXPECT_EQ(stored("maxConcurrent").toInt(), 4);

    // The next start shows what was chosen.
    const AppSettings chosen = model->settings();
    view.reset();
    model.reset();
    services.reset();
    start();
    show();
    EXPECT_EQ(model->settings(), chosen);
    EXPECT_EQ(child<QComboBox>("settings-max-height").currentText(), QStringLiteral("Up to 1080p"));
    EXPECT_EQ(child<QComboBox>("settings-speed-preset").currentText(), QStringLiteral("Medium"));
    EXPECT_EQ(child<QLineEdit>("settings-rate-low").text(), QStringLiteral("64"));
    EXPECT_EQ(child<QComboBox>("settings-max-concurrent").currentText(), QStringLiteral("4"));
    EXPECT_TRUE(child<QCheckBox>("settings-reveal-on-complete").isChecked());
}

TEST_F(SettingsViewTest, ARateBelowOneKilobyteShowsAsOneAndAnUnlistedHeightSelectsNoItem) {
    start();
    // Both values are set past the form, since its controls cannot produce them: a typed rate is
    // raised to at least 64 KB/s and 1440 is not in the list of heights. They stand for a settings
    // file that holds such values.
    model->editableSettings().lowBytesPerSecond = 700;
    model->editableSettings().maxHeight = 1440;
    show();
    // 700 bytes is less than one kilobyte and would round down to 0, so 1 is shown.
    EXPECT_EQ(child<QLineEdit>("settings-rate-low").text(), QStringLiteral("1"));
    EXPECT_EQ(child<QComboBox>("settings-max-height").currentIndex(), -1);
    // Showing a value the picker does not list must not write anything back, or opening the
    // settings would silently change the user's limit.
    EXPECT_EQ(model->settings().maxHeight, 1440);
}

TEST_F(SettingsViewTest, TheFolderButtonTakesAReadyFolderAndShowsWhyAnotherIsRefused) {
    start();
    show();
    const fs::path before = model->settings().outputDirectory;
    auto& path = child<FolderPathLabel>("settings-output-directory");
    EXPECT_EQ(path.path().toStdString(), before.string());

    // `chosen` is still unset, so the recorded chooser answers as if cancelled. The one recorded
    // call shows that the chooser opens on the folder in use.
    click("settings-change-folder");  // cancelled
    EXPECT_EQ(desktop->choseFrom(), (std::vector<fs::path>{before}));
    EXPECT_EQ(model->settings().outputDirectory, before);

    // A folder cannot be made below a regular file, not even by root, so this choice is refused on
    // every machine, which a folder without write permission would not guarantee.
    testkit::writeFile(root.path() / "a-file", "x");
    desktop->chosen = root.path() / "a-file" / "Videos";
    click("settings-change-folder");
    // The folder is checked away from the click, so the refusal arrives later as the model's
    // status text. The label keeps the old path, since the choice takes effect after the check
    // succeeds.
    ASSERT_TRUE(waitUntil([&] { return !model->state().status.empty(); }));
    EXPECT_EQ(path.path().toStdString(), before.string());

    const fs::path chosen = root.path() / "Chosen";
    fs::create_directories(chosen);
    desktop->chosen = chosen;
    click("settings-change-folder");
    ASSERT_TRUE(waitUntil([&] { return path.path().toStdString() == chosen.string(); }));
    EXPECT_EQ(stored("outputDirectory").toString().toStdString(), chosen.string());
    // New subscriptions take their folder from this manager, so the change has to arrive there as
    // well as in the file and on the form.
    ASSERT_TRUE(waitUntil([&] { return model->subscriptionManager()->defaultOutputDirectory() == chosen; }));
}

TEST_F(SettingsViewTest, DiagnosticsSwitchTheDebugLogCopyAndExportFromTheForm) {
    start();
    show();
    const fs::path logs = services->paths().support() / "logs";

    press(child<QCheckBox>("settings-debug-logging"));
    EXPECT_TRUE(model->settings().debugLogging);
    EXPECT_EQ(stored("debugLogging").toString(), QStringLiteral("true"));
    // A debug line is used because it is written just while the switch is on. The logger itself is
    // asked for its last lines straight after, so this also shows that the switch reached it
    // without a restart.
    model->diagnosticsLogger()->log(LogEvent{std::chrono::system_clock::now(), LogLevel::debug, "test.debug",
                                             std::nullopt, std::nullopt, "written while debugging", {}});
    EXPECT_NE(model->diagnosticsLogger()->lastLines(5).find("written while debugging"), std::string::npos);

    click("settings-open-log-folder");
    ASSERT_TRUE(waitUntil([&] { return desktop->saw("open " + logs.string()); }));

    click("settings-copy-logs");
    ASSERT_TRUE(waitUntil([&] { return label("settings-log-activity").isVisible(); }));
    EXPECT_TRUE(label("settings-log-activity").text().startsWith(QStringLiteral("Copied last ")))
        << label("settings-log-activity").text().toStdString();
    // Exactly one copy was offered to the clipboard; the ASSERT guards the index below. The copied
    // text has to contain the line logged above, so it is the live log and not an empty one.
    ASSERT_EQ(desktop->copies().size(), 1u);
    EXPECT_NE(desktop->copies()[0].find("written while debugging"), std::string::npos);

    // A day file that cannot be read is left out, and the form says so.
    fs::create_directories(logs / "tavro-2000-01-01.jsonl");
    // The folder just made has the name of a day's log file but cannot be read as one, whoever
    // runs the test. The export has to go on with the other files and count this one.
    click("settings-export-logs");
    // Checked before events run again, so the button is disabled within the click itself. That
    // keeps a second export from starting while the first is still writing the same archive.
    EXPECT_FALSE(child<QPushButton>("settings-export-logs").isEnabled());
    EXPECT_EQ(label("settings-log-activity").text(), QStringLiteral("Exporting logs\u2026"));
    ASSERT_TRUE(waitUntil([&] { return child<QPushButton>("settings-export-logs").isEnabled(); }));
    EXPECT_EQ(label("settings-log-activity").text(),
              QStringLiteral("1 log file could not be read and was left out of the archive."));
    // The archive is shown in the file manager even though one file was left out of it.
    ASSERT_TRUE(waitUntil([&] { return desktop->saw("reveal " + (logs / "tavro-logs.zip").string()); }));
    EXPECT_TRUE(fs::is_regular_file(logs / "tavro-logs.zip"));
    fs::remove(logs / "tavro-2000-01-01.jsonl");

    // Switched off again, debug lines are no longer written.
    press(child<QCheckBox>("settings-debug-logging"));
    EXPECT_FALSE(model->settings().debugLogging);
    model->diagnosticsLogger()->log(LogEvent{std::chrono::system_clock::now(), LogLevel::debug, "test.debug",
                                             std::nullopt, std::nullopt, "dropped when not debugging", {}});
    // The dropped line would be the newest one, so looking through the last 20 lines is enough to
    // show that it was not written.
    EXPECT_EQ(model->diagnosticsLogger()->lastLines(20).find("dropped when not debugging"), std::string::npos);
}

TEST_F(SettingsViewTest, ManualProxiesChosenHereCarryRealDownloadsWithThePasswordInTheSecretStoreOnly) {
    // The two logins have different passwords, so each proxy accepts just its own and the search
    // at the end looks for two distinct texts in the settings file and the log.
    const std::string password = "Pr0xy-form-5517";
    testkit::TempFolder www{"tavro-settings-view-www"};
    testkit::writeFile(www.path() / "http.bin", testkit::patternedBytes(64 * 1024, 1));
    testkit::writeFile(www.path() / "socks.bin", testkit::patternedBytes(64 * 1024, 2));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    testkit::TinyproxyServer tinyproxy(testkit::ProxyLogin{"alice", password});
    testkit::MicrosocksServer microsocks(testkit::ProxyLogin{"bob", "socks-form-pass"});
    start();
    show();
    auto& mode = child<QComboBox>("settings-proxy-mode");
    EXPECT_EQ(mode.currentText(), QStringLiteral("System Default"));
    EXPECT_FALSE(child<QWidget>("settings-proxy-manual").isVisible());

    // Manual with no host yet: asked for, nothing applied or saved.
    const std::string fileBefore = settingsFileText();
    // A snapshot of the proxy in force. Comparing against it later shows that choosing Manual and
    // filling in the fields leave running connections' settings alone until Apply.
    const ResolvedProxy inForce = services->proxy().box()->current();
    choose(mode, QStringLiteral("Manual Proxy"));
    EXPECT_EQ(label("settings-proxy-status").text(),
              QStringLiteral("Enter proxy host and port, then choose Apply Proxy."));
    EXPECT_TRUE(child<QWidget>("settings-proxy-manual").isVisible());
    EXPECT_EQ(services->proxy().box()->current(), inForce);
    EXPECT_EQ(settingsFileText(), fileBefore);

    // Host, user name and password are taken as they are typed, so they need no Return; the port
    // is a number and is taken when the edit ends.
    typeInto(child<QLineEdit>("settings-proxy-host"), QStringLiteral("127.0.0.1"), false);
    typeInto(child<QLineEdit>("settings-proxy-port"), QString::number(tinyproxy.port()));
    typeInto(child<QLineEdit>("settings-proxy-username"), QStringLiteral("alice"), false);
    typeInto(child<QLineEdit>("settings-proxy-password"), QString::fromStdString(password), false);
    EXPECT_EQ(child<QLineEdit>("settings-proxy-password").placeholderText(), QStringLiteral("Password (optional)"));
    // Edits without Apply change nothing in force.
    EXPECT_EQ(services->proxy().box()->current(), inForce);
    click("settings-apply-proxy");
    const QString active = QStringLiteral("Manual proxy active: http://127.0.0.1:") + QString::number(tinyproxy.port());
    // The address is shown without the login, so neither the user name nor the password appears on
    // the screen.
    EXPECT_EQ(label("settings-proxy-status").text(), active);
    EXPECT_EQ(storedSecret(), password);
    // Once saved, the password is removed from the field. The placeholder and the Clear button
    // then tell the user that one exists without showing it.
    EXPECT_TRUE(child<QLineEdit>("settings-proxy-password").text().isEmpty());
    EXPECT_EQ(child<QLineEdit>("settings-proxy-password").placeholderText(),
              QStringLiteral("Password saved (enter to replace)"));
    EXPECT_TRUE(child<QPushButton>("settings-clear-proxy-password").isVisible());
    EXPECT_EQ(stored("proxyMode").toString(), QStringLiteral("manual"));
    EXPECT_EQ(stored("proxyHost").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored("proxyUsername").toString(), QStringLiteral("alice"));

    enqueue("http", nginx.url("/http.bin"));
    const JobSummary viaHttp = finished("http");
    ASSERT_EQ(viaHttp.state, State::done) << viaHttp.message.value_or("") << tinyproxy.log();
    EXPECT_EQ(testkit::readFile(*viaHttp.path), testkit::readFile(www.path() / "http.bin"));
    // An equal file alone could also come from a direct connection to nginx. The request in
    // tinyproxy's own log proves that the download went through the proxy.
    EXPECT_NE(tinyproxy.log().find("/http.bin"), std::string::npos) << tinyproxy.log();

    // The same rows, now for microsocks with remote name resolution.
    choose(child<QComboBox>("settings-proxy-scheme"), QStringLiteral("SOCKS5h (Remote DNS)"));
    typeInto(child<QLineEdit>("settings-proxy-port"), QString::number(microsocks.port()));
    typeInto(child<QLineEdit>("settings-proxy-username"), QStringLiteral("bob"), false);
    typeInto(child<QLineEdit>("settings-proxy-password"), QStringLiteral("socks-form-pass"), false);
    EXPECT_EQ(label("settings-proxy-status").text(), active);  // unchanged until Apply
    click("settings-apply-proxy");
    EXPECT_EQ(label("settings-proxy-status").text(),
              QStringLiteral("Manual proxy active: socks5h://127.0.0.1:") + QString::number(microsocks.port()));
    // The new password replaces the old one in the same item, so no second secret is left behind
    // when the user changes proxies.
    EXPECT_EQ(storedSecret(), "socks-form-pass");
    enqueue("socks", nginx.url("/socks.bin"));
    const JobSummary viaSocks = finished("socks");
    ASSERT_EQ(viaSocks.state, State::done) << viaSocks.message.value_or("");
    EXPECT_EQ(testkit::readFile(*viaSocks.path), testkit::readFile(www.path() / "socks.bin"));

    // No password anywhere but the secret store.
    for (const std::string& secret : {password, std::string("socks-form-pass")}) {
        // Checked after both downloads, when the passwords have been used for real connections and
        // would have had every chance to end up in a log line.
        EXPECT_EQ(settingsFileText().find(secret), std::string::npos);
        EXPECT_EQ(model->diagnosticsLogger()->lastLines(1000).find(secret), std::string::npos);
    }

    click("settings-clear-proxy-password");
    EXPECT_EQ(storedSecret(), std::nullopt);
    EXPECT_FALSE(child<QPushButton>("settings-clear-proxy-password").isVisible());
    EXPECT_EQ(label("settings-proxy-status").text(), QStringLiteral("Cleared saved proxy password."));

    // The manual fields are hidden but their values stay in the settings. That is why choosing
    // Manual again applies them at once, while the first time, with no host, it asked for one.
    choose(mode, QStringLiteral("Direct (No Proxy)"));
    EXPECT_EQ(label("settings-proxy-status").text(),
              QStringLiteral("Direct connection active (system and environment proxies bypassed)."));
    EXPECT_FALSE(child<QWidget>("settings-proxy-manual").isVisible());
    EXPECT_EQ(services->proxy().box()->current().configuration.mode, ProxyMode::direct);
    // Back to manual with the kept fields: applied at once.
    choose(mode, QStringLiteral("Manual Proxy"));
    EXPECT_TRUE(label("settings-proxy-status").text().startsWith(QStringLiteral("Manual proxy active: ")));
}

TEST_F(SettingsViewTest, APasswordTypedButNotAppliedIsDroppedWhenTheModeChanges) {
    start();
    show();
    choose(child<QComboBox>("settings-proxy-mode"), QStringLiteral("Manual Proxy"));
    typeInto(child<QLineEdit>("settings-proxy-host"), QStringLiteral("proxy.test"), false);
    typeInto(child<QLineEdit>("settings-proxy-port"), QStringLiteral("3128"));
    typeInto(child<QLineEdit>("settings-proxy-password"), QStringLiteral("left-behind"), false);
    // Typing puts the password into the model's state, not into the secret store; Apply is what
    // saves it.
    EXPECT_EQ(model->state().proxyPasswordInput, "left-behind");
    // Picking the mode already chosen is no change.
    choose(child<QComboBox>("settings-proxy-mode"), QStringLiteral("Manual Proxy"));
    // The pop-up reports the choice although the mode is the same, and the form has to tell this
    // from a real change, or the text typed so far would be lost.
    EXPECT_EQ(model->state().proxyPasswordInput, "left-behind");
    EXPECT_EQ(storedSecret(), std::nullopt);

    // A real change of mode drops the typed password everywhere: nothing is stored, the proxy in
    // force carries none and the model's input is emptied.
    choose(child<QComboBox>("settings-proxy-mode"), QStringLiteral("System Default"));
    EXPECT_EQ(storedSecret(), std::nullopt);
    EXPECT_FALSE(model->state().proxyPasswordPresent);
    EXPECT_EQ(model->state().proxyPasswordInput, "");
    EXPECT_EQ(services->proxy().box()->current().password, std::nullopt);
    EXPECT_EQ(label("settings-proxy-status").text(), QStringLiteral("Using the system proxy settings."));

    // Nor is it kept for a later Apply.
    choose(child<QComboBox>("settings-proxy-mode"), QStringLiteral("Manual Proxy"));
    EXPECT_TRUE(child<QLineEdit>("settings-proxy-password").text().isEmpty());
    // Host and port are still there, so this Apply goes through. With an empty password field it
    // has nothing to save, which shows that the dropped text was not kept aside.
    click("settings-apply-proxy");
    EXPECT_EQ(storedSecret(), std::nullopt);
    EXPECT_EQ(settingsFileText().find("left-behind"), std::string::npos);
}

TEST_F(SettingsViewTest, TheWheelScrollsThePageOverAnUnfocusedControlAndChangesOnlyAFocusedOne) {
    start();
    show();
    auto& concurrent = child<QComboBox>("settings-max-concurrent");
    auto& scroll = child<QScrollArea>("settings-scroll");
    scroll.verticalScrollBar()->setValue(0);
    // The page has to be longer than the view, or it could not scroll and the check below would
    // mean nothing. The window height set in show() sees to that.
    ASSERT_GT(scroll.verticalScrollBar()->maximum(), 0);
    const auto saved = model->settings().maxConcurrent;
    const int index = concurrent.currentIndex();
    const auto wheelDown = [&] {
        const QPointF inside(5, 5);
        // An angle of -120 is one notch of an ordinary wheel, turned downwards. The event is sent
        // to the combo box itself, so when the page moves, the control has passed it on.
        QWheelEvent wheel(inside, concurrent.mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&concurrent, &wheel);
    };
    // Passing over the control while the page scrolls changes nothing.
    wheelDown();
    EXPECT_EQ(concurrent.currentIndex(), index);
    EXPECT_EQ(model->settings().maxConcurrent, saved);
    EXPECT_GT(scroll.verticalScrollBar()->value(), 0);
    EXPECT_FALSE(concurrent.hasFocus());

    // Once the user has focused it, the wheel is the control's.
    view->activateWindow();
    // A widget has the focus only while its window is the active one, so the window is activated
    // and waited for before the focus is set.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    concurrent.setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(concurrent.hasFocus());
    wheelDown();
    // The picker stands on its default of 2, which is not the last entry, so one notch down has
    // another item to go to. The setting has to follow, since this time the user meant the
    // control.
    EXPECT_NE(concurrent.currentIndex(), index);
    EXPECT_NE(model->settings().maxConcurrent, saved);
}

TEST_F(SettingsViewTest, TheProxyFieldsKeepAVisibleLabelOnceFilled) {
    start();
    show();
    choose(child<QComboBox>("settings-proxy-mode"), QStringLiteral("Manual Proxy"));
    // A placeholder disappears once a field has text, so the name of the field must be a label of
    // its own. Asking the form layout for the label of a field also checks that the two belong to
    // the same row.
    auto* rows = child<QWidget>("settings-proxy-manual").findChild<QFormLayout*>();
    ASSERT_NE(rows, nullptr);
    for (const auto& [name, title] : {std::pair{"settings-proxy-host", "Host"}, std::pair{"settings-proxy-port", "Port"},
                                      std::pair{"settings-proxy-username", "Username"},
                                      std::pair{"settings-proxy-password", "Password"}}) {
        auto* label = qobject_cast<QLabel*>(rows->labelForField(&child<QLineEdit>(name)));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QString::fromUtf8(title));
        EXPECT_TRUE(label->isVisible()) << name;
    }
}

TEST_F(SettingsViewTest, TheProxyFieldsClampThePortKeepTheUserNameAsTypedAndShowRefusals) {
    start();
    show();
    choose(child<QComboBox>("settings-proxy-mode"), QStringLiteral("Manual Proxy"));
    auto& port = child<QLineEdit>("settings-proxy-port");
    struct Case {
        QString typed;
        std::int64_t port;
    };
    // The rows run in this order on one field. Numbers out of range go to the nearest end, 1 or
    // 65535, and "abc" is no number, so it leaves the 3128 of the row before it, in the model and
    // in the field.
    for (const Case& c : {Case{QStringLiteral("0"), 1}, Case{QStringLiteral("-4"), 1}, Case{QStringLiteral("70000"), 65'535},
                          Case{QStringLiteral("3128"), 3128}, Case{QStringLiteral("abc"), 3128}}) {
        typeInto(port, c.typed);
        EXPECT_EQ(model->settings().proxy.port, c.port) << c.typed.toStdString();
        EXPECT_EQ(port.text(), QLocale().toString(static_cast<qlonglong>(c.port)));
    }
    // Spaces are kept as a user name and an emptied field means none, the same rule as in the
    // table of conversions, here through the widget. No Return is sent, so each keystroke already
    // counts.
    typeInto(child<QLineEdit>("settings-proxy-username"), QStringLiteral("  "), false);
    EXPECT_EQ(model->settings().proxy.username, std::optional<std::string>("  "));
    typeInto(child<QLineEdit>("settings-proxy-username"), QString(), false);
    EXPECT_EQ(model->settings().proxy.username, std::nullopt);

    // Taken after the edits above, so any difference found below comes from a refused Apply.
    const std::string fileBefore = settingsFileText();
    struct Refusal {
        QString host;
        QString password;
        QString status;
    };
    // The second row has a valid host on purpose: with a bad one the host would be reported and
    // the check of the password would not be seen.
    for (const Refusal& r :
         {Refusal{QStringLiteral("host:8080"), {},
                  QStringLiteral("Proxy host must be a valid hostname or IP address without schemes, paths, spaces, "
                                 "or credentials.")},
          Refusal{QStringLiteral("proxy.test"), QStringLiteral("pa\tss"),
                  QStringLiteral("Proxy username or password contains invalid control characters.")}}) {
        typeInto(child<QLineEdit>("settings-proxy-host"), r.host, false);
        auto& field = child<QLineEdit>("settings-proxy-password");
        // A tab typed with the keyboard would move the focus to the next field, so the text is set
        // directly. setText does not send textEdited, the signal for a user's edit, so it is
        // emitted by hand.
        field.setText(r.password);
        emit field.textEdited(r.password);
        click("settings-apply-proxy");
        EXPECT_EQ(label("settings-proxy-status").text(), r.status);
        // After a refusal the typed password stays in the field for the user to correct, unlike
        // after a successful Apply, and neither the store nor the file has changed.
        EXPECT_EQ(field.text(), r.password);
        EXPECT_EQ(storedSecret(), std::nullopt);
        EXPECT_EQ(settingsFileText(), fileBefore);
    }
    // A bracketed IPv6 literal is shown without its brackets.
    typeInto(child<QLineEdit>("settings-proxy-host"), QStringLiteral("[::1]"), false);
    // The password with the tab is still in the field and would be refused again, so it is
    // removed, once more with the signal that clear() does not send.
    child<QLineEdit>("settings-proxy-password").clear();
    emit child<QLineEdit>("settings-proxy-password").textEdited(QString());
    click("settings-apply-proxy");
    // The port is the 3128 left by the table of ports above, and the scheme is the default one.
    EXPECT_EQ(label("settings-proxy-status").text(), QStringLiteral("Manual proxy active: http://::1:3128"));
}

TEST_F(SettingsViewTest, ExtractorUpdatesAreOfferedOnlyWithoutAReleaseTeamAndFailClosedWithoutAKey) {
    // With a release team set, helper updates belong to the signed release, so the button gives
    // way to a note. There is also no trusted key, so the two sets of update rows can be told
    // apart: the guide shows and the self-update rows do not.
    AppUpdateSetup team = plainBuild();
    team.teamIdentifier = std::optional<std::string>("ABCDE12345");
    start(team);
    show();
    EXPECT_FALSE(child<QPushButton>("settings-update-extractors").isVisible());
    EXPECT_TRUE(label("settings-extractor-note").isVisible());
    EXPECT_EQ(label("settings-extractor-note").text(),
              QStringLiteral("Extractor updates come with signed Tavro releases."));
    // A release build without a trusted key: no self-update, the guide.
    EXPECT_FALSE(child<QWidget>("settings-update-rows").isVisible());
    EXPECT_TRUE(child<QWidget>("settings-update-withheld").isVisible());
    click("settings-installation-guide");
    ASSERT_TRUE(waitUntil([&] { return desktop->saw("web " + PublicURLs::install().toString()); }));
    click("settings-privacy-notice");
    ASSERT_TRUE(waitUntil([&] { return desktop->saw("web " + PublicURLs::privacy().toString()); }));

    view.reset();
    model.reset();
    services.reset();
    // The second half runs as a new start with the team removed. The desktop's record carries
    // over, but nothing below depends on it.
    start(plainBuild());
    show();
    EXPECT_FALSE(label("settings-extractor-note").isVisible());
    EXPECT_FALSE(label("settings-extractor-status").isVisible());
    click("settings-update-extractors");
    // Read straight after the click without waiting: with no key the request is turned down before
    // any background work. The expected text comes from the error itself, so a change of its
    // wording does not break this test.
    EXPECT_EQ(label("settings-extractor-status").text(),
              QString::fromStdString(HelperUpdaterError(HelperUpdaterError::Case::unconfiguredKeys).userMessage()));
    // Without a team the self-update is offered even with no key, and fails
    // closed: nothing is fetched.
    EXPECT_TRUE(child<QWidget>("settings-update-rows").isVisible());
    click("settings-check-updates");
    EXPECT_EQ(label("settings-update-status").text(),
              QString::fromStdString(AppUpdateError(AppUpdateError::Case::unconfiguredKeys).userMessage()));
    EXPECT_FALSE(child<QPushButton>("settings-install-update").isVisible());
    // A check that got as far as a feed could leave its state in this file; its absence shows that
    // the refusal came first.
    EXPECT_FALSE(fs::exists(services->paths().support() / "app-update-state.json"));
}

TEST_F(SettingsViewTest, AnUpdateCheckAgainstASignedFeedOffersTheNewerRelease) {
    testkit::NginxServer server(testkit::NginxOptions{.tls = true});
    testkit::TestSigningKey key;
    ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    // A new name for each run keeps the feed apart from anything served or kept under a fixed
    // path. It begins with a slash as the URL needs.
    const std::string feed = "/app/" + makeUuid() + ".json";
    // Puts one release on the server: the archive first, then the signed feed that gives its
    // address and hash. Each call overwrites the same feed file, so the next check sees the new
    // release, and the sequence number goes up from call to call.
    const auto publish = [&](const std::string& version, std::optional<std::string> notes, std::int64_t sequence) {
        const std::string archive = "archive " + version;
        fs::create_directories(server.documentRoot() / "releases");
        testkit::writeFile(server.documentRoot() / "releases" / (version + ".zip"), archive);
        AppRelease release{version, server.tlsURL("/releases/" + version + ".zip"), sha256Hex(archive),
                           std::move(notes), sequence};
        // Issued one minute before the test's clock and expiring a day after it, so the feed is
        // within its dates at kNow.
        release.issuedAt = kNow - 60;
        release.expiresAt = kNow + 86'400;
        fs::create_directories(server.documentRoot() / "app");
        // The leading slash is cut off because joining a path with an absolute one would drop the
        // document root and write to the root of the file system.
        testkit::writeFile(server.documentRoot() / feed.substr(1),
                           key.envelope(Json(release).dump(), UpdateDomains::appFeed));
    };
    AppUpdateSetup updates = plainBuild();
    // The key, feed address, certificate and clock all belong to this run, so the check follows
    // its real path over TLS with signature and dates verified, but without reaching a public
    // server.
    updates.trustedKeys = key.table();
    updates.feedURL = *Url::parse(server.tlsURL(feed));
    updates.caBundle = server.certificates()->caCertificate;
    updates.clock = &clock;
    // Replaced by a function that does nothing, so that no step of an install can end the test
    // program.
    updates.quit = [] {};
    start(updates);
    show();
    auto& check = child<QPushButton>("settings-check-updates");
    auto& install = child<QPushButton>("settings-install-update");
    EXPECT_FALSE(install.isVisible());
    EXPECT_FALSE(label("settings-update-status").isVisible());

    // The same version as the running program, so a valid feed with nothing newer has to end in
    // "up to date" and no offer.
    publish("1.1.0", std::nullopt, 3);
    click("settings-check-updates");
    // These two are read before events run again, so the button is already disabled and the text
    // set when the click returns. The button being enabled again is what marks the end of each
    // check.
    EXPECT_FALSE(check.isEnabled());
    EXPECT_EQ(label("settings-update-status").text(), QStringLiteral("Checking\u2026"));
    ASSERT_TRUE(waitUntil([&] { return check.isEnabled(); }));
    EXPECT_EQ(label("settings-update-status").text(), QStringLiteral("Tavro 1.1.0 is up to date."));
    EXPECT_FALSE(install.isVisible());

    publish("1.2.0", std::string("Faster downloads."), 4);
    click("settings-check-updates");
    ASSERT_TRUE(waitUntil([&] { return check.isEnabled(); }));
    // The release notes follow the version sentence. The next release has none, and its text ends
    // after that sentence.
    EXPECT_EQ(label("settings-update-status").text(), QStringLiteral("Version 1.2.0 is available. Faster downloads."));
    ASSERT_TRUE(install.isVisible());
    EXPECT_TRUE(install.isEnabled());
    EXPECT_EQ(install.text(), QStringLiteral("Install & Relaunch"));
    EXPECT_EQ(install.toolTip(), QStringLiteral("Install Tavro 1.2.0 and relaunch"));

    // A second check hides the offer until it ends.
    publish("1.3.0", std::nullopt, 5);
    click("settings-check-updates");
    EXPECT_FALSE(install.isVisible());
    ASSERT_TRUE(waitUntil([&] { return check.isEnabled(); }));
    EXPECT_EQ(label("settings-update-status").text(), QStringLiteral("Version 1.3.0 is available."));
    EXPECT_EQ(install.toolTip(), QStringLiteral("Install Tavro 1.3.0 and relaunch"));

    // The archive is not a release: the install fails, and the offer stays.
    click("settings-install-update");
    // The archive is plain text whose hash matches the feed, so the install gets a file that is
    // what was announced but cannot be unpacked as a release.
    ASSERT_TRUE(waitUntil([&] { return !model->state().isInstallingAppUpdate; }));
    EXPECT_TRUE(install.isVisible());
    EXPECT_TRUE(install.isEnabled());
    EXPECT_EQ(install.text(), QStringLiteral("Install & Relaunch"));
    // Just that a reason is shown is checked, not its words, since they depend on the step that
    // failed. The version below stays at 1.1.0 because nothing was replaced.
    EXPECT_FALSE(label("settings-update-status").text().isEmpty());
    EXPECT_EQ(label("settings-version").text(), QStringLiteral("Tavro 1.1.0"));
}

// --- Both copies, as the program shows them.

TEST(SettingsSceneTest, BothCopiesShowEachOthersChangesAndTakeNoInputWhileTheQueueIsRestored) {
    // Built without the fixture, because here the program's own scenes create both forms over one
    // model. The order of these locals matters: each is used by those after it and is destroyed
    // after them.
    testkit::TempFolder root{"tavro-settings-scenes"};
    AppEnvironment environment = testkit::appEnvironmentIn(root.path());
    AppServices services(AppPaths(environment), std::make_unique<InMemoryGenericPasswordStore>());
    AppModelOptions options;
    options.desktop = std::make_shared<testkit::RecordedDesktop>();
    options.allowedPeerPaths = std::vector<std::string>{};
    options.browserRoot = root.path() / "browsers";
    options.browserStatusInterval = std::chrono::hours(1);
    AppModel model(services, std::move(options));
    AppScenes scenes(model, services.settingsStore());
    installAppSheets(scenes, model);
    // Each form is looked up below its own window, so the two pointers are two separate widgets,
    // and the hosts checked next tell which copy is which.
    auto* windowForm = scenes.settingsContent()->findChild<SettingsView*>();
    auto* tabForm = scenes.mainWindow().settingsFormSlot()->findChild<SettingsView*>();
    ASSERT_NE(windowForm, nullptr);
    ASSERT_NE(tabForm, nullptr);
    EXPECT_EQ(windowForm->presentationHost(), BrowserSetupPresentationHost::settingsWindow);
    EXPECT_EQ(tabForm->presentationHost(), BrowserSetupPresentationHost::mainWindow);
    EXPECT_GE(scenes.settingsWindow().minimumWidth(), SceneMetrics::kSettingsMinimumWidth);

    // While the saved queue comes back, neither copy takes input.
    if (model.state().isRestoringLibrary) {
        // isEnabledTo looks at the form and its parents below the window and leaves out the
        // window's own state. The check stands under a condition because the restore may already
        // be over by now.
        EXPECT_FALSE(windowForm->isEnabledTo(&scenes.settingsWindow()));
        EXPECT_FALSE(tabForm->isEnabledTo(&scenes.mainWindow()));
    }
    ASSERT_TRUE(waitUntil([&] { return !model.state().isRestoringLibrary; }));
    EXPECT_TRUE(windowForm->isEnabledTo(&scenes.settingsWindow()));
    EXPECT_TRUE(tabForm->isEnabledTo(&scenes.mainWindow()));

    auto* windowConcurrent = windowForm->findChild<QComboBox*>(QStringLiteral("settings-max-concurrent"));
    auto* tabConcurrent = tabForm->findChild<QComboBox*>(QStringLiteral("settings-max-concurrent"));
    // The choice is made on one copy and read on the other with no wait between, so the change
    // passes through the shared model within the same call. The debug switch then goes the other
    // way, from tab to window.
    choose(*windowConcurrent, QStringLiteral("3"));
    EXPECT_EQ(tabConcurrent->currentText(), QStringLiteral("3"));

    auto* tabDebug = tabForm->findChild<QCheckBox*>(QStringLiteral("settings-debug-logging"));
    auto* windowDebug = windowForm->findChild<QCheckBox*>(QStringLiteral("settings-debug-logging"));
    scenes.showMainWindow();
    tabDebug->click();
    EXPECT_TRUE(windowDebug->isChecked());

    auto* windowHost = windowForm->findChild<QLineEdit*>(QStringLiteral("settings-proxy-host"));
    auto* tabHost = tabForm->findChild<QLineEdit*>(QStringLiteral("settings-proxy-host"));
    // No Return is sent: the other copy follows each keystroke, so text that has not been applied
    // yet is the same in both places.
    QTest::keyClicks(windowHost, QStringLiteral("proxy.test"));
    EXPECT_EQ(tabHost->text(), QStringLiteral("proxy.test"));
}

// Saves the settings form as the README shows it, as "settings.png" and
// "settings-dark.png", when TAVRO_SCREENSHOT_DIR names a folder (run under
// xvfb-run with the xcb platform).
TEST_F(SettingsViewTest, Screenshot) {
    if (!testkit::screenshotsWanted()) GTEST_SKIP() << "TAVRO_SCREENSHOT_DIR not set";
    start();
    // Set before the form is built, so the picture shows the Network section with its manual rows
    // open and filled in.
    model->editableSettings().proxy =
        ProxyConfiguration{ProxyMode::manual, ProxyScheme::socks5h, "127.0.0.1", 1080, std::string("alice")};
    show();
    QWidget* form = view->findChild<QWidget*>(QStringLiteral("settings-form"));
    // The window is made as tall as the whole form, with a few pixels to spare, so no section is
    // hidden behind the scroll bar. The short wait lets the new layout be drawn before the picture
    // is taken.
    view->resize(SceneMetrics::kSettingsIdealWidth, form->sizeHint().height() + 8);
    QTest::qWait(300);
    EXPECT_TRUE(testkit::shootLightAndDark(*form, QStringLiteral("settings")));
}

}  // namespace
}  // namespace tavro
