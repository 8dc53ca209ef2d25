// The subscriptions sheet over a real model: a local RSS feed of small
// ffmpeg-made episodes, read by the real yt-dlp, is added through the
// editor, checked, capped and removed; the list, the editor's modes, the
// global cap texts and the status line follow the model; and an edit saved
// after a background poll keeps what the poll found.

#include "app/sheets/subscriptions_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/model/app_model_subscriptions.h"
#include "app/model/app_settings.h"
#include "app/sheets/destination_fields.h"
#include "app/sheets/subscription_row.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_visual_style.h"
#include "core/model/subscription_limits.h"
#include "tests/app/app_model_command_fixture.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::waitUntil;

class SubscriptionsSheetTest : public testkit::AppModelCommandTest {
protected:
    // The installed yt-dlp, ffmpeg and ffprobe.
    SubscriptionsSheetTest() { environment.searchPath = {"/usr/bin"}; }
    // The sheet is built on the fixture's model, so it is destroyed here, while the model still
    // exists.
    void TearDown() override { sheet.reset(); }

    // Stops the timed polling that comes with the model, so only the checks a test asks for can
    // change the rows, the status line or the stored episodes.
    AppModel& startQuiet() {
        AppModel& model = start();
        model.subscriptionManager()->stopPolling();
        return model;
    }
    // A feed of `episodes` items, each a small clip made by ffmpeg.
    void serveFeed(int episodes) {
        std::string items;
        for (int n = 1; n <= episodes; ++n) {
            const std::string name = "ep" + std::to_string(n) + ".mp4";
            // Above the queue's smallest acceptable media file.
            ASSERT_TRUE(testkit::makeTestMedia(www.path() / name, 3.0));
            ASSERT_GT(fs::file_size(www.path() / name), 16'384u);
            items += "<item><title>Episode " + std::to_string(n) + "</title><link>" + server->url("/" + name) +
                     "</link><guid>ep" + std::to_string(n) + "</guid></item>\n";
        }
        // The links hold the server's own address, so the feed can be written only once the server
        // member exists. It lies in the served folder and is reached as /feed.xml.
        testkit::writeFile(www.path() / "feed.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
                           "<title>Local show</title><link>" + server->url("/") +
                               "</link><description>Clips</description>\n" + items + "</channel></rss>\n");
    }
    // Needs a started model, and shows whatever that model holds at this moment, so tests save
    // their subscriptions first. The check is EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    SubscriptionsSheet& open() {
        sheet = std::make_unique<SubscriptionsSheet>(*model);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return *sheet;
    }
    // Sends key presses rather than setText(), so the field reports the change as a user's edit
    // (textEdited). An empty text only deletes, which is how tests clear a field.
    void type(QLineEdit& field, const std::string& text) {
        field.selectAll();
        QTest::keyClick(&field, Qt::Key_Delete);
        QTest::keyClicks(&field, QString::fromStdString(text));
    }
    // True once no save is running, whether it succeeded or was refused; callers look at error()
    // next.
    bool saved() {
        return waitUntil([this] { return !sheet->isSaving(); });
    }
    // Counts the episodes written to jobs.json, not those in the model's state, by the "sub-"
    // their IDs begin with. Before the first job is stored there is no file, which counts as 0.
    std::size_t episodeRows() const {
        std::size_t count = 0;
        if (!fs::exists(support() / "jobs.json")) return 0;
        for (const auto& id : storedIds())
            if (id.rfind("sub-", 0) == 0) ++count;
        return count;
    }
    std::string status() const { return sheet->statusLine().text().toStdString(); }

    // Declared before the server, whose root is this folder: the folder exists when the server
    // starts and is removed only after the server has gone.
    testkit::TempFolder www{"tavro-feed"};
    std::unique_ptr<testkit::NginxServer> server =
        std::make_unique<testkit::NginxServer>(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    std::unique_ptr<SubscriptionsSheet> sheet;
};

TEST_F(SubscriptionsSheetTest, ALocalFeedIsAddedCheckedOnceCappedAndRemovedKeepingItsDownloads) {
    if (!testkit::findTool("yt-dlp") || !testkit::findTool("ffmpeg")) GTEST_SKIP() << "yt-dlp or ffmpeg missing";
    serveFeed(2);
    startQuiet();
    SubscriptionsSheet& s = open();

    // Nothing followed yet: the empty state and a new subscription.
    EXPECT_TRUE(s.isCreating());
    EXPECT_EQ(s.feedCount().text().toStdString(), "0 feeds");
    EXPECT_FALSE(s.emptyState().isHidden());
    EXPECT_FALSE(s.checkDueButton().isEnabled());
    EXPECT_EQ(s.editorHeading().text().toStdString(), "New subscription");
    EXPECT_EQ(s.saveButton().text().toStdString(), "Add subscription");
    EXPECT_TRUE(s.checkNowButton().isHidden());

    type(s.titleField(), "Local show");
    type(s.feedField(), server->url("/feed.xml"));
    QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(saved());
    ASSERT_EQ(s.error(), "");
    ASSERT_EQ(model->state().subscriptions.size(), 1u);
    // A copy, because the model's list changes with each check and is empty by the end, while the
    // ID is needed throughout.
    const MediaSubscription added = model->state().subscriptions.front();
    EXPECT_EQ(added.maxTotalBytes, std::nullopt);
    EXPECT_EQ(status(), "Added subscription Local show.");
    EXPECT_EQ(s.feedCount().text().toStdString(), "1 feed");
    EXPECT_EQ(s.selectedID(), added.id);
    EXPECT_EQ(s.editorHeading().text().toStdString(), "Edit subscription");
    EXPECT_EQ(s.saveButton().text().toStdString(), "Save changes");
    EXPECT_FALSE(s.checkNowButton().isHidden());
    struct stat info {};
    ASSERT_EQ(::stat((support() / "subscriptions.json").c_str(), &info), 0);
    // The mask leaves the permission bits only: the owner may read and write the file, everyone
    // else nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Check now queues both episodes; a second check finds nothing new.
    QTest::mouseClick(&s.checkNowButton(), Qt::LeftButton);
    // Tested right after the click, with no wait: the button has to be off and the pill changed
    // before the event loop runs again, or a second click could start another check.
    EXPECT_FALSE(s.checkNowButton().isEnabled());
    EXPECT_EQ(s.row(added.id)->pill().text().toStdString(), "Checking");
    ASSERT_TRUE(waitUntil([&] { return model->state().checkingSubscriptionIds.empty(); }, 180s));
    EXPECT_EQ(status(), "Queued 2 new episodes.") << rows();
    EXPECT_EQ(episodeRows(), 2u);
    EXPECT_TRUE(s.checkNowButton().isEnabled());
    // Asked of the model directly instead of through the button; the sheet's status line has to
    // follow either way.
    ASSERT_TRUE(await([&](auto done) { model->checkSubscriptionNow(added.id, done); }));
    EXPECT_EQ(status(), SubscriptionCommandMessages::noNewEpisodes);
    EXPECT_EQ(episodeRows(), 2u);

    // Once the episodes are down they are charged to the subscription.
    ASSERT_TRUE(waitUntil([&] { return model->state().subscriptions.front().bytesDownloaded > 2 * 16'384; }, 180s))
        << rows();
    // A cap of about 10 KB, set in the editor, stops the next check: the
    // subscription is paused with the quota pill.
    type(s.capField(), "0.00001");
    QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(saved());
    ASSERT_EQ(s.error(), "");
    // 0.00001 × 1,073,741,824 is 10,737.4 and is cut to 10,737. More than 32,768 bytes are already
    // charged by now, so the cap is exceeded before the next check begins.
    EXPECT_EQ(model->state().subscriptions.front().maxTotalBytes, 10'737);
    QTest::mouseClick(&s.checkNowButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->state().checkingSubscriptionIds.empty(); }, 180s));
    EXPECT_EQ(status(), SubscriptionLimits::storageQuotaReachedMessage);
    // The row is looked up afresh on every try and may be null, so no pointer is kept across an
    // update of the list.
    ASSERT_TRUE(waitUntil([&] {
        const SubscriptionRow* row = s.row(added.id);
        return row && row->pill().text() == QStringLiteral("Quota");
    }));
    const SubscriptionRow* capped = s.row(added.id);
    ASSERT_NE(capped->errorLine(), nullptr);
    EXPECT_EQ(capped->errorLine()->text().toStdString(), SubscriptionLimits::storageQuotaReachedMessage);
    EXPECT_EQ(capped->errorLine()->palette().color(QPalette::WindowText),
              TavroVisualStyle::error(capped->errorLine()->palette()));
    EXPECT_EQ(episodeRows(), 2u);
    // Collected before the removal, to be looked for on disk afterwards.
    std::vector<fs::path> files;
    for (const auto& job : model->state().libraryJobs)
        if (job.jobId.rfind("sub-", 0) == 0 && job.path) files.emplace_back(*job.path);
    // Without exactly two paths here the loop at the end could pass without having looked at a
    // single file.
    ASSERT_EQ(files.size(), 2u) << rows();

    // Removal asks first; cancel keeps it, Remove takes it out and the
    // editor turns to a new subscription. The episodes stay.
    QTest::mouseClick(&s.removeButton(), Qt::LeftButton);
    // The click has to return with the alert still open. An alert that ran its own event loop
    // would hold the test up inside mouseClick().
    ASSERT_NE(s.removalAlert(), nullptr);
    EXPECT_EQ(s.removalAlert()->text().toStdString(), "Remove Local show?");
    EXPECT_EQ(s.removalAlert()->informativeText().toStdString(), SubscriptionsSheetMessages::removalMessage);
    s.removalAlert()->button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(s.confirmingDelete());
    // Gives a removal started by mistake time to reach the model before the subscriptions are
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(model->state().subscriptions.size(), 1u);
    QTest::mouseClick(&s.removeButton(), Qt::LeftButton);
    QPushButton* remove = nullptr;
    // Cancel is a standard button and can be asked for by its role, as above; this one is found by
    // its text.
    for (auto* button : s.removalAlert()->buttons())
        if (button->text() == QStringLiteral("Remove")) remove = qobject_cast<QPushButton*>(button);
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_TRUE(waitUntil([&] { return model->state().subscriptions.empty(); }));
    // Waited for separately, because the sheet turns to a new subscription only after the model's
    // list has changed.
    ASSERT_TRUE(waitUntil([&] { return s.isCreating(); }));
    EXPECT_EQ(status(), SubscriptionCommandMessages::removed);
    EXPECT_EQ(s.feedCount().text().toStdString(), "0 feeds");
    for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(episodeRows(), 2u);
}

TEST_F(SubscriptionsSheetTest, AnEditSavedAfterABackgroundPollKeepsWhatThePollFound) {
    if (!testkit::findTool("yt-dlp")) GTEST_SKIP() << "yt-dlp is not installed";
    serveFeed(2);
    AppModel& m = startQuiet();
    MediaSubscription show;
    show.id = "show";
    show.title = "Show";
    show.feedURL = server->url("/feed.xml");
    show.pollIntervalSeconds = 900;
    // Saved before the sheet opens, so the editor loads this copy, which has no known IDs and no
    // check time. An absent answer means that the model accepted it.
    ASSERT_EQ(answer([&](auto done) { m.saveSubscription(show, true, done); }), std::nullopt);
    SubscriptionsSheet& s = open();
    ASSERT_EQ(s.selectedID(), "show");

    // The application's own timed poll: the model hears of it and the row
    // shows it, while the editor keeps the copy it loaded.
    m.subscriptionManager()->startPolling(std::chrono::hours(1), true);
    // Polling is set to an hour, so only a poll made right at the start can bring the two IDs
    // within the 180 s allowed.
    ASSERT_TRUE(waitUntil([&] { return m.state().subscriptions.front().knownItemIDs().size() == 2; }, 180s)) << rows();
    // Stopped before the copy is taken, so no later poll can change the values the saved record is
    // compared with.
    m.subscriptionManager()->stopPolling();
    const MediaSubscription polled = m.state().subscriptions.front();
    ASSERT_TRUE(polled.lastCheckedAt);
    EXPECT_NE(s.row("show")->bytesLine().text().indexOf(QStringLiteral("\u00B7")), -1);

    // Only the title is edited. If the save simply wrote the editor's copy, it would put back the
    // empty history from before the poll, and both episodes would count as new again.
    type(s.titleField(), "Renamed show");
    QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(saved());
    ASSERT_EQ(s.error(), "");
    const MediaSubscription after = m.state().subscriptions.front();
    EXPECT_EQ(after.title, "Renamed show");
    EXPECT_EQ(after.knownItemIDs(), polled.knownItemIDs());
    EXPECT_EQ(after.lastCheckedAt, polled.lastCheckedAt);
    EXPECT_EQ(status(), "Saved subscription Renamed show.");
    // Reads the file as well, since the model's state could be right while the stored record had
    // lost the IDs.
    const auto file = nlohmann::json::parse(testkit::readFile(support() / "subscriptions.json"));
    EXPECT_EQ(file.at("subscriptions").at(0).at("knownItemIDs").size(), 2u);
    EXPECT_EQ(file.at("subscriptions").at(0).at("title"), "Renamed show");
}

TEST_F(SubscriptionsSheetTest, GlobalCapTextsAreStoredOrRefusedAndAnUntouchedCapKeepsItsBytes) {
    AppModel& m = startQuiet();
    // 5 GB and 4,294,967 bytes, which the field shows as "5". Pressing "Set" without typing must
    // keep these bytes; reading the text again would give 5,368,709,120.
    ASSERT_EQ(answer([&](auto done) { m.updateGlobalSubscriptionCapBytes(5'373'004'087, done); }), std::nullopt);
    SubscriptionsSheet& s = open();
    EXPECT_EQ(s.globalCapField().text().toStdString(), "5");
    QTest::mouseClick(&s.setCapButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return status() == SubscriptionCommandMessages::capUpdated; }));
    EXPECT_EQ(m.state().globalSubscriptionCapBytes, 5'373'004'087);

    // For a refused text the stored value is not looked at; the cap is compared with the last one
    // accepted. Spaces around the number and exponents are allowed, so 1e3 gives 1,000 ×
    // 1,073,741,824 bytes, but a decimal comma is not. 1e10 is refused because its bytes do not
    // fit into 64 signed bits.
    struct Case {
        const char* text;
        std::optional<std::int64_t> stored;  // absent: cleared
        bool refused;
    };
    const Case cases[] = {
        {" 2 ", 2'147'483'648, false},    {"1.5", 1'610'612'736, false}, {"1e3", 1'073'741'824'000, false},
        {"", std::nullopt, false},        {"0", 0, true},                {"-1", 0, true},
        {"1,5", 0, true},                 {"inf", 0, true},              {"nan", 0, true},
        {"abc", 0, true},                 {"1e10", 0, true},
    };
    // Follows the last accepted cap, so each refusal can be shown to have left it alone. After the
    // empty text it is absent, and the refusals that come next must not bring a cap back.
    std::optional<std::int64_t> current = m.state().globalSubscriptionCapBytes;
    for (const auto& c : cases) {
        type(s.globalCapField(), c.text);
        if (c.refused) {
            QTest::mouseClick(&s.setCapButton(), Qt::LeftButton);
            // No wait before this: the sheet tests the text itself and refuses it within the
            // click. The short wait below is for a value sent to the model all the same.
            EXPECT_EQ(s.error(), SubscriptionsSheetMessages::globalCapText) << c.text;
            EXPECT_EQ(status(), std::string(SubscriptionsSheetMessages::globalCapText)) << c.text;
            QTest::qWait(20);
            EXPECT_EQ(m.state().globalSubscriptionCapBytes, current) << c.text;
            continue;
        }
        // Return in the field saves as "Set" does.
        QTest::keyClick(&s.globalCapField(), Qt::Key_Return);
        // Both conditions are needed: the row before may have left an error behind, and an
        // accepted cap has to clear it.
        ASSERT_TRUE(waitUntil([&] { return m.state().globalSubscriptionCapBytes == c.stored && s.error().empty(); }))
            << c.text << ": the cap is " << m.state().globalSubscriptionCapBytes.value_or(-1) << ", the field shows \""
            << s.globalCapField().text().toStdString() << "\", the error \"" << s.error() << "\", the status \""
            << status() << "\"";
        current = c.stored;
        EXPECT_EQ(status(), c.stored ? SubscriptionCommandMessages::capUpdated : SubscriptionCommandMessages::capCleared);
    }
    // Passes the text rule, rounds to zero bytes: the model's refusal.
    type(s.globalCapField(), "0.0000000001");
    QTest::mouseClick(&s.setCapButton(), Qt::LeftButton);
    // The text stands for about 0.107 bytes and passes the sheet's own test, so this refusal comes
    // from the model and has to be waited for, unlike those above.
    ASSERT_TRUE(waitUntil([&] { return !s.error().empty(); }));
    EXPECT_NE(s.error().find("greater than zero"), std::string::npos) << s.error();
    EXPECT_EQ(m.state().globalSubscriptionCapBytes, current);
    // The sheet's error hides the model's status until a selection clears it.
    s.startNewSubscription();
    // The last cap command to succeed was the empty text, and the refusals since then have not
    // replaced its message.
    EXPECT_EQ(status(), SubscriptionCommandMessages::capCleared);
}

TEST_F(SubscriptionsSheetTest, TheEditorFollowsSelectionsAndTheModelRefusesWhatTheCoreRefuses) {
    AppModel& m = startQuiet();
    MediaSubscription first;
    first.id = "first";
    first.title = "First";
    first.feedURL = "https://feeds.example/first.xml";
    first.selection = Selection{Selection::Mode::heightLimit, 1080, std::nullopt};
    first.maxTotalBytes = 1'610'612'736;
    // Starts as a copy, so the height limit and the cap are the same in both; only what is set
    // below tells them apart.
    MediaSubscription second = first;
    second.id = "second";
    second.title = "Second";
    second.feedURL = "https://feeds.example/second.xml";
    second.enabled = false;
    second.lastError = std::string(SubscriptionLimits::storageQuotaReachedMessage);
    second.output = MediaOutput{MediaOutput::Audio::m4a, std::nullopt, std::nullopt, false};
    ASSERT_EQ(answer([&](auto done) { m.saveSubscription(first, true, done); }), std::nullopt);
    ASSERT_EQ(answer([&](auto done) { m.saveSubscription(second, true, done); }), std::nullopt);
    SubscriptionsSheet& s = open();

    EXPECT_EQ(s.feedCount().text().toStdString(), "2 feeds");
    EXPECT_EQ(s.selectedID(), "first");
    EXPECT_EQ(s.titleField().text().toStdString(), "First");
    EXPECT_EQ(s.qualityPicker().currentText().toStdString(), "Up to 1080p");
    // 1,610,612,736 bytes are exactly 1.5 GB. A fraction is shown with two decimals, unlike the
    // plain "5" of the global cap test.
    EXPECT_EQ(s.capField().text().toStdString(), "1.50");
    EXPECT_TRUE(s.row("first")->isSelected());
    EXPECT_EQ(s.row("first")->pill().text().toStdString(), "Active");
    EXPECT_EQ(s.row("first")->feedLine().text().toStdString(), "feeds.example");
    // The pill names the quota error, while the accessible name on the next line still says that
    // the subscription is paused.
    EXPECT_EQ(s.row("second")->pill().text().toStdString(), "Quota");
    EXPECT_EQ(s.row("second")->accessibleName().toStdString().rfind("Second, Paused, ", 0), 0u);

    // A click on a row loads it; typed but unsaved text is dropped.
    type(s.titleField(), "Typed");
    QTest::mouseClick(s.row("second"), Qt::LeftButton);
    EXPECT_EQ(s.selectedID(), "second");
    EXPECT_EQ(s.titleField().text().toStdString(), "Second");
    EXPECT_EQ(s.outputPicker().currentText().toStdString(), "M4A audio");
    EXPECT_FALSE(s.enabledToggle().isChecked());

    // Turned on again, the quota error goes with the save.
    s.enabledToggle().setChecked(true);
    QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(saved());
    ASSERT_EQ(s.error(), "");
    EXPECT_TRUE(m.state().subscriptions.at(1).enabled);
    // The error goes because the save is an enabled one; saved while still paused, the
    // subscription would keep it.
    EXPECT_EQ(m.state().subscriptions.at(1).lastError, std::nullopt);
    EXPECT_EQ(s.row("second")->pill().text().toStdString(), "Active");

    // The core's refusals come back as sentences; the fields stay.
    type(s.titleField(), "   ");
    // The editor lets a blank title through, so the refusal comes only with the end of the save,
    // which is why saved() is waited for before the error is read.
    QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(saved());
    EXPECT_EQ(s.error(), SubscriptionMessages::title);
    EXPECT_TRUE(s.saveButton().isEnabled());
    // Each field is put right before the next one is spoilt, so that every save has just one
    // reason to be refused.
    type(s.titleField(), "Second");
    type(s.feedField(), first.feedURL);
    QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(saved());
    EXPECT_EQ(s.error(), SubscriptionManagerMessages::feedInUse);
    type(s.feedField(), "https://feeds.example/second.xml");
    // A subtitle language is a strict token: an option-like text is refused.
    type(s.subtitleField(), "en --exec x");
    QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(saved());
    EXPECT_FALSE(s.error().empty());
    // The stored output can be dereferenced because this subscription was saved with M4A audio; it
    // must still have no subtitle language.
    EXPECT_EQ(m.state().subscriptions.at(1).output->subtitleLanguage, std::nullopt);
    type(s.subtitleField(), "");

    // The per-subscription cap is tested in the editor, before any save.
    type(s.capField(), "1.5 GB");
    QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
    // Checked without waiting: a bad cap text must not start a save at all, whereas the refusals
    // above came back from one.
    EXPECT_FALSE(s.isSaving());
    EXPECT_EQ(s.error(), SubscriptionDraftMessages::capText);

    // Add: a new subscription's defaults; the category picks the folder.
    QTest::mouseClick(&s.addButton(), Qt::LeftButton);
    EXPECT_TRUE(s.isCreating());
    EXPECT_EQ(s.error(), "");
    EXPECT_EQ(s.titleField().text().toStdString(), "");
    EXPECT_EQ(s.intervalPicker().currentText().toStdString(), "1 hour");
    EXPECT_EQ(s.itemsStepper().value(), 5);
    EXPECT_EQ(s.categoryPicker().currentText().toStdString(), "Default routing");
    // With no category picked, the folder is the general output directory from the settings.
    EXPECT_EQ(s.destinationFields().defaultFolder(), m.settings().outputDirectory.string());
    EXPECT_FALSE(s.row("first")->isSelected());
}

}  // namespace
}  // namespace tavro
