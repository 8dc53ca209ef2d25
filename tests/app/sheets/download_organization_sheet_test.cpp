// The organisation sheet on a real model: every edit goes through the job
// queue and is read back from the model's workspace. Queues and categories
// are made up to their limits of 32, renamed, stopped, started and removed
// through the sheet's own controls; assignments move jobs held in stopped
// queues (so nothing runs); stale revisions freeze the sheet.

#include "app/sheets/download_organization_sheet.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/sheets/destination_fields.h"
#include "core/model/download_destination_rules.h"
#include "core/queue/queue_messages.h"
#include "tests/app/app_model_command_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using Purpose = DownloadOrganizationDraft::Purpose;
using Choice = DownloadOrganizationSheet::AssignmentChoice;

// Under xvfb-run, TAVRO_SCREENSHOT names where the sheet's picture goes.
void screenshot(QWidget& sheet) {
    const char* path = std::getenv("TAVRO_SCREENSHOT");
    if (path == nullptr) return;
    QTest::qWait(200);
    EXPECT_TRUE(sheet.grab().save(QString::fromUtf8(path))) << path;
}

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

CaptureJob heldCapture(const std::string& jobId, const std::optional<std::string>& queueId) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = MediaKind::file;
    job.pageTitle = "Held " + jobId;
    // Never fetched: the job waits in a stopped queue.
    job.source.url = "http://127.0.0.1:9/" + jobId + ".bin";
    job.selection = Selection{};
    job.queueId = queueId;
    return job;
}

class DownloadOrganizationSheetTest : public testkit::AppModelCommandTest {
protected:
    std::unique_ptr<DownloadOrganizationSheet> open(Purpose purpose, std::vector<JobSummary> jobs = {}) {
        auto sheet = std::make_unique<DownloadOrganizationSheet>(
            *model, DownloadOrganizationDraft::make(purpose, model->state().workspace, std::move(jobs)));
        sheet->show();
        return sheet;
    }
    // Presses Save and waits until the sheet closed or shows a refusal.
    void save(DownloadOrganizationSheet& sheet) {
        ASSERT_TRUE(sheet.saveButton().isEnabled()) << sheet.saveTitle().toStdString();
        sheet.saveButton().click();
        // An applied edit closes the sheet, which stays saving until then.
        ASSERT_TRUE(testkit::waitUntil([&] { return !sheet.isSaving() || !sheet.isVisible(); }))
            << "the edit did not end";
    }
    void typeName(DownloadOrganizationSheet& sheet, const QString& text) {
        sheet.nameField()->clear();
        QTest::keyClicks(sheet.nameField(), text);
    }
    // Picks the entry shown as `label` in the sheet's editor picker.
    void pick(QComboBox& picker, const QString& label) {
        const int index = picker.findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        picker.setCurrentIndex(index);
        emit picker.activated(index);
    }
    // Answers the confirmation with its own button.
    void confirm(DownloadOrganizationSheet& sheet, const QString& button) {
        ASSERT_NE(sheet.confirmationDialog(), nullptr);
        QAbstractButton* found = nullptr;
        for (auto* candidate : sheet.confirmationDialog()->buttons())
            if (candidate->text() == button) found = candidate;
        ASSERT_NE(found, nullptr) << button.toStdString();
        found->click();
        ASSERT_TRUE(testkit::waitUntil([&] { return !sheet.isSaving() || !sheet.isVisible(); }));
    }
    const DownloadWorkspace& workspace() const { return model->state().workspace; }
    std::optional<NamedDownloadQueue> queueNamed(const std::string& name) const {
        for (const auto& queue : workspace().queues)
            if (queue.name == name) return queue;
        return std::nullopt;
    }
    std::optional<DownloadCategory> categoryNamed(const std::string& name) const {
        for (const auto& category : workspace().categories)
            if (category.name == name) return category;
        return std::nullopt;
    }
    // An edit as another client would send it, through the model.
    std::optional<std::string> edit(DownloadWorkspaceEdit::Value value) {
        return answer([&](auto done) { model->editWorkspace({std::move(value)}, workspace().revision, done); });
    }
};

TEST_F(DownloadOrganizationSheetTest, NamedQueuesAreCreatedRenamedStoppedStartedAndRemovedUpTo32) {
    start();

    // A name of spaces keeps Save off; one with spaces around it is sent as
    // typed and stored trimmed.
    auto create = open(Purpose::queues);
    EXPECT_EQ(create->windowTitle(), QStringLiteral("Named queues"));
    EXPECT_EQ(create->saveTitle(), QStringLiteral("Create queue"));
    EXPECT_FALSE(create->startStopButton()->isVisible());
    typeName(*create, QStringLiteral("   "));
    EXPECT_FALSE(create->saveButton().isEnabled());
    typeName(*create, QStringLiteral("  Night  "));
    save(*create);
    EXPECT_FALSE(create->isVisible());
    EXPECT_EQ(model->state().status, "Download workspace updated.");
    ASSERT_TRUE(queueNamed("Night"));
    EXPECT_FALSE(queueNamed("Night")->stopped);

    // Names in use (ignoring case) and the Default queue's name are refused
    // with the queue's sentences; the sheet stays open with what was typed.
    for (const QString& taken : {QStringLiteral("night"), QStringLiteral("Default"),
                                 QString(81, QLatin1Char('n'))}) {
        auto refused = open(Purpose::queues);
        typeName(*refused, taken);
        save(*refused);
        EXPECT_TRUE(refused->isVisible());
        EXPECT_EQ(refused->nameField()->text(), taken);
        const QString expected = taken.size() > 80 ? qs(WorkspaceMessages::invalidName)
                                                   : qs(WorkspaceMessages::nameInUse);
        EXPECT_EQ(refused->feedback(), expected) << taken.toStdString();
        EXPECT_EQ(refused->feedbackLabel().text(), expected);
        EXPECT_TRUE(refused->saveButton().isEnabled());
    }

    // Renaming: picking the queue fills its name; the title of a later
    // confirmation keeps the stored name.
    auto rename = open(Purpose::queues);
    pick(*rename->entryPicker(), QStringLiteral("Night"));
    EXPECT_EQ(rename->nameField()->text(), QStringLiteral("Night"));
    EXPECT_EQ(rename->saveTitle(), QStringLiteral("Save queue name"));
    EXPECT_EQ(rename->startStopButton()->text(), QStringLiteral("Stop queue\u2026"));
    typeName(*rename, QStringLiteral("Overnight"));
    rename->startStopButton()->click();
    ASSERT_TRUE(rename->confirmation());
    EXPECT_EQ(rename->confirmation()->title, QStringLiteral("Stop Night?"));
    rename->dismissConfirmation();
    // "New queue" again empties the name and hides the entry's buttons.
    pick(*rename->entryPicker(), QStringLiteral("New queue"));
    EXPECT_TRUE(rename->nameField()->text().isEmpty());
    EXPECT_FALSE(rename->startStopButton()->isVisible());
    pick(*rename->entryPicker(), QStringLiteral("Night"));
    typeName(*rename, QStringLiteral("Overnight"));
    save(*rename);
    EXPECT_FALSE(rename->isVisible());
    ASSERT_TRUE(queueNamed("Overnight"));
    EXPECT_FALSE(queueNamed("Night"));

    // Stop, then start, each after its confirmation.
    auto stop = open(Purpose::queues);
    pick(*stop->entryPicker(), QStringLiteral("Overnight"));
    stop->startStopButton()->click();
    EXPECT_EQ(stop->confirmation()->explanation,
              QStringLiteral("Current transfers finish. New queued work and saved starts wait for this queue to "
                             "open."));
    confirm(*stop, QStringLiteral("Stop queue"));
    EXPECT_FALSE(stop->isVisible());
    ASSERT_TRUE(queueNamed("Overnight"));
    EXPECT_TRUE(queueNamed("Overnight")->stopped);

    auto stopped = open(Purpose::queues);
    EXPECT_GE(stopped->entryPicker()->findText(QStringLiteral("Overnight (stopped)")), 0);
    pick(*stopped->entryPicker(), QStringLiteral("Overnight (stopped)"));
    EXPECT_EQ(stopped->startStopButton()->text(), QStringLiteral("Start queue\u2026"));
    stopped->removeButton()->click();
    EXPECT_EQ(stopped->confirmation()->explanation,
              QStringLiteral("Jobs move to Default and files are kept. Already queued work can start in Default."));
    EXPECT_TRUE(stopped->confirmation()->destructive);
    stopped->dismissConfirmation();
    stopped->startStopButton()->click();
    EXPECT_EQ(stopped->confirmation()->title, QStringLiteral("Start Overnight?"));
    confirm(*stopped, QStringLiteral("Start queue"));
    EXPECT_FALSE(queueNamed("Overnight")->stopped);

    // Up to 32 named queues; the 33rd is refused.
    for (int i = 2; i <= 31; ++i)
        ASSERT_EQ(edit(DownloadWorkspaceEdit::CreateQueue{"Queue " + std::to_string(i)}), std::nullopt);
    auto last = open(Purpose::queues);
    typeName(*last, QStringLiteral("Queue 32"));
    save(*last);
    EXPECT_FALSE(last->isVisible());
    EXPECT_EQ(workspace().queues.size(), 32u);
    auto tooMany = open(Purpose::queues);
    typeName(*tooMany, QStringLiteral("Queue 33"));
    save(*tooMany);
    EXPECT_TRUE(tooMany->isVisible());
    EXPECT_EQ(tooMany->feedback(), qs(QueueMessages::tooManyQueues));
    EXPECT_EQ(workspace().queues.size(), 32u);

    // Removing an open queue: its confirmation, then it is gone.
    auto remove = open(Purpose::queues);
    pick(*remove->entryPicker(), QStringLiteral("Overnight"));
    remove->removeButton()->click();
    EXPECT_EQ(remove->confirmation()->title, QStringLiteral("Remove Overnight?"));
    EXPECT_EQ(remove->confirmation()->explanation, QStringLiteral("Jobs move to Default and files are kept."));
    confirm(*remove, QStringLiteral("Remove queue"));
    EXPECT_FALSE(remove->isVisible());
    EXPECT_FALSE(queueNamed("Overnight"));
    EXPECT_EQ(workspace().queues.size(), 31u);
}

TEST_F(DownloadOrganizationSheetTest, CategoriesKeepTheirHostAndFolderRulesUpTo32) {
    start();
    const fs::path videos = root.path() / "Videos";
    fs::create_directories(videos);

    // A host with spaces and capitals is sent as typed and stored exact.
    auto create = open(Purpose::categories);
    EXPECT_EQ(create->saveTitle(), QStringLiteral("Create category"));
    EXPECT_EQ(create->folderLabel()->text(), QStringLiteral("Use default download folder"));
    EXPECT_FALSE(create->clearFolderButton()->isVisible());
    typeName(*create, QStringLiteral("Clips"));
    QTest::keyClicks(create->hostField(), QStringLiteral(" Media.Example.COM "));
    desktop->chosen = videos;
    create->chooseFolderButton()->click();
    EXPECT_EQ(create->folder(), videos.string());
    EXPECT_TRUE(create->clearFolderButton()->isVisible());
    save(*create);
    EXPECT_FALSE(create->isVisible()) << create->error().toStdString();
    ASSERT_TRUE(categoryNamed("Clips"));
    EXPECT_EQ(categoryNamed("Clips")->host, "media.example.com");
    EXPECT_EQ(categoryNamed("Clips")->folder, videos.string());
    EXPECT_EQ(model->matchingCategory("https://media.example.com/a.mp4")->name, "Clips");
    EXPECT_FALSE(model->matchingCategory("https://sub.media.example.com/a.mp4"));

    // Hosts of spaces, URLs and wildcards are refused with the host rule's
    // sentence; a folder outside the destination rules is refused before
    // anything is sent.
    for (const QString& host : {QStringLiteral("   "), QStringLiteral("https://example.org/"),
                                QStringLiteral("*.example.org"), QStringLiteral("media.example.com")}) {
        auto refused = open(Purpose::categories);
        typeName(*refused, QStringLiteral("Other"));
        QTest::keyClicks(refused->hostField(), host);
        save(*refused);
        EXPECT_TRUE(refused->isVisible());
        EXPECT_EQ(refused->feedback(), qs(WorkspaceMessages::invalidHost)) << host.toStdString();
    }
    for (const fs::path& folder : {fs::path("relative/videos"), videos / ".." / "Videos"}) {
        auto refused = open(Purpose::categories);
        typeName(*refused, QStringLiteral("Other"));
        desktop->chosen = folder;
        refused->chooseFolderButton()->click();
        EXPECT_EQ(refused->feedback(), qs(DestinationMessages::folder)) << folder;
        const auto revision = workspace().revision;
        refused->saveButton().click();
        EXPECT_FALSE(refused->isSaving());
        EXPECT_EQ(refused->feedback(), qs(DestinationMessages::folder));
        EXPECT_EQ(workspace().revision, revision);
        // Clearing the folder clears its message.
        refused->clearFolderButton()->click();
        EXPECT_FALSE(refused->feedback());
    }

    // Editing: picking the category fills every field; an emptied host and
    // folder are cleared.
    auto update = open(Purpose::categories);
    pick(*update->entryPicker(), QStringLiteral("Clips"));
    EXPECT_EQ(update->nameField()->text(), QStringLiteral("Clips"));
    EXPECT_EQ(update->hostField()->text(), QStringLiteral("media.example.com"));
    EXPECT_EQ(update->folder(), videos.string());
    EXPECT_EQ(update->saveTitle(), QStringLiteral("Save category"));
    screenshot(*update);
    update->hostField()->clear();
    emit update->hostField()->textEdited(QString());
    update->clearFolderButton()->click();
    save(*update);
    EXPECT_FALSE(update->isVisible());
    EXPECT_EQ(categoryNamed("Clips")->host, std::nullopt);
    EXPECT_EQ(categoryNamed("Clips")->folder, std::nullopt);

    // Up to 32 categories, then the limit's sentence.
    for (int i = 2; i <= 32; ++i)
        ASSERT_EQ(edit(DownloadWorkspaceEdit::CreateCategory{"Category " + std::to_string(i), {}, {}}), std::nullopt);
    auto tooMany = open(Purpose::categories);
    typeName(*tooMany, QStringLiteral("Category 33"));
    save(*tooMany);
    EXPECT_TRUE(tooMany->isVisible());
    EXPECT_EQ(tooMany->feedback(), qs(QueueMessages::tooManyCategories));

    // Removal after its confirmation.
    auto remove = open(Purpose::categories);
    pick(*remove->entryPicker(), QStringLiteral("Clips"));
    remove->removeButton()->click();
    EXPECT_EQ(remove->confirmation()->title, QStringLiteral("Remove Clips?"));
    EXPECT_EQ(remove->confirmation()->explanation,
              QStringLiteral("Its jobs become uncategorized. Jobs and files are kept."));
    confirm(*remove, QStringLiteral("Remove category"));
    EXPECT_FALSE(categoryNamed("Clips"));
    EXPECT_EQ(workspace().categories.size(), 31u);
}

TEST_F(DownloadOrganizationSheetTest, AnotherRevisionFreezesTheSheetAndAStaleEditIsRefused) {
    start();
    ASSERT_EQ(edit(DownloadWorkspaceEdit::CreateQueue{"Night"}), std::nullopt);

    // Another client changes the workspace while the sheet is open: the
    // sheet says so and only Close is left.
    auto frozen = open(Purpose::queues);
    typeName(*frozen, QStringLiteral("Morning"));
    EXPECT_TRUE(frozen->saveButton().isEnabled());
    ASSERT_EQ(edit(DownloadWorkspaceEdit::CreateQueue{"Elsewhere"}), std::nullopt);
    EXPECT_EQ(frozen->feedback(), qs(OrganizationMessages::stale));
    EXPECT_FALSE(frozen->saveButton().isEnabled());
    EXPECT_FALSE(frozen->content().isEnabled());
    EXPECT_TRUE(frozen->closeButton().isEnabled());
    frozen->save();
    EXPECT_FALSE(frozen->isSaving());

    // The queue moved on before the model heard of it: the queue refuses
    // the old revision, the model refreshes, and the sheet freezes on the
    // newer one.
    auto late = open(Purpose::queues);
    typeName(*late, QStringLiteral("Morning"));
    ASSERT_EQ(model->queue()->editWorkspace({DownloadWorkspaceEdit::CreateQueue{"Behind"}}, workspace().revision),
              std::nullopt);
    save(*late);
    EXPECT_TRUE(late->isVisible());
    EXPECT_EQ(late->error(), qs(QueueMessages::workspaceStale));
    EXPECT_EQ(late->feedback(), qs(OrganizationMessages::stale));
    EXPECT_FALSE(queueNamed("Morning"));
    EXPECT_TRUE(queueNamed("Behind"));
}

TEST_F(DownloadOrganizationSheetTest, ReviewedJobsMoveBetweenQueuesAndCategories) {
    start();
    ASSERT_EQ(edit(DownloadWorkspaceEdit::CreateQueue{"Hold"}), std::nullopt);
    ASSERT_EQ(edit(DownloadWorkspaceEdit::CreateQueue{"Park"}), std::nullopt);
    ASSERT_EQ(edit(DownloadWorkspaceEdit::CreateCategory{"Talks", {}, {}}), std::nullopt);
    const std::string hold = queueNamed("Hold")->id;
    const std::string park = queueNamed("Park")->id;
    ASSERT_EQ(edit(DownloadWorkspaceEdit::SetQueueStopped{hold, true}), std::nullopt);
    ASSERT_EQ(edit(DownloadWorkspaceEdit::SetQueueStopped{park, true}), std::nullopt);
    for (const char* id : {"a", "b"}) ASSERT_EQ(model->queue()->enqueueDownload(heldCapture(id, hold)), std::nullopt);
    ASSERT_EQ(model->queue()->enqueueDownload(heldCapture("c", park)), std::nullopt);
    ASSERT_TRUE(await([&](auto done) { model->refresh(done); }));
    ASSERT_TRUE(row("a") && row("b") && row("c")) << rows();

    // One shared queue: the picker starts there, with no "Choose queue".
    auto shared = open(Purpose::assignQueue, {*row("a"), *row("b")});
    EXPECT_EQ(shared->assignmentCount()->text(), QStringLiteral("2 reviewed items"));
    EXPECT_EQ(shared->assignmentSelection(), (Choice{Choice::Kind::named, hold}));
    EXPECT_EQ(shared->assignmentPicker()->currentText(), QStringLiteral("Hold (stopped)"));
    EXPECT_EQ(shared->assignmentPicker()->findText(QStringLiteral("Choose queue")), -1);
    EXPECT_FALSE(shared->mixedNote()->isVisible());
    EXPECT_EQ(shared->saveTitle(), QStringLiteral("Move 2"));
    EXPECT_TRUE(shared->saveButton().isEnabled());
    pick(*shared->assignmentPicker(), QStringLiteral("Park (stopped)"));
    save(*shared);
    EXPECT_FALSE(shared->isVisible());
    EXPECT_EQ(row("a")->queueId, park);
    EXPECT_EQ(row("b")->queueId, park);

    // Mixed queues: nothing chosen yet, Save off until a choice is made.
    ASSERT_EQ(edit(DownloadWorkspaceEdit::AssignQueue{hold, {{"c", *row("c")->desktopRevision}}}), std::nullopt);
    auto mixed = open(Purpose::assignQueue, {*row("a"), *row("c")});
    EXPECT_EQ(mixed->assignmentPicker()->currentText(), QStringLiteral("Choose queue"));
    EXPECT_TRUE(mixed->mixedNote()->isVisible());
    EXPECT_FALSE(mixed->saveButton().isEnabled());
    pick(*mixed->assignmentPicker(), QStringLiteral("Hold (stopped)"));
    EXPECT_TRUE(mixed->saveButton().isEnabled());
    pick(*mixed->assignmentPicker(), QStringLiteral("Choose queue"));
    EXPECT_FALSE(mixed->saveButton().isEnabled());
    pick(*mixed->assignmentPicker(), QStringLiteral("Hold (stopped)"));

    // A job listed under an old revision is refused by the queue.
    JobSummary changed = *row("a");
    changed.desktopRevision = "an-older-revision";
    auto stale = open(Purpose::assignQueue, {changed});
    pick(*stale->assignmentPicker(), QStringLiteral("Hold (stopped)"));
    save(*stale);
    EXPECT_TRUE(stale->isVisible());
    EXPECT_EQ(stale->feedback(), qs(QueueMessages::workspaceStale));
    // One without a revision is never sent.
    JobSummary unrevised = *row("a");
    unrevised.desktopRevision.reset();
    auto unsent = open(Purpose::assignQueue, {unrevised, *row("b")});
    save(*unsent);
    EXPECT_EQ(unsent->feedback(), qs(OrganizationMessages::jobsChanged));
    mixed->close();

    // Categories: all uncategorized share the absent value.
    auto category = open(Purpose::assignCategory, {*row("a"), *row("b"), *row("c")});
    EXPECT_EQ(category->assignmentPicker()->currentText(), QStringLiteral("Uncategorized"));
    EXPECT_EQ(category->saveTitle(), QStringLiteral("Assign 3"));
    pick(*category->assignmentPicker(), QStringLiteral("Talks"));
    save(*category);
    EXPECT_FALSE(category->isVisible());
    EXPECT_EQ(row("c")->categoryId, categoryNamed("Talks")->id);

    // No reviewed jobs: nothing to save.
    auto none = open(Purpose::assignCategory);
    EXPECT_EQ(none->assignmentCount()->text(), QStringLiteral("0 reviewed items"));
    EXPECT_EQ(none->assignmentPicker()->currentText(), QStringLiteral("Choose category"));
    EXPECT_FALSE(none->saveButton().isEnabled());
}

TEST_F(DownloadOrganizationSheetTest, ASavedDownloadGetsANewDestinationWithinTheFolderRules) {
    start();
    ASSERT_EQ(model->queue()->enqueueWaiting(heldCapture("saved", std::nullopt)), std::nullopt);
    ASSERT_TRUE(await([&](auto done) { model->refresh(done); }));
    ASSERT_TRUE(row("saved")) << rows();
    const fs::path target = root.path() / "Target";
    fs::create_directories(target);

    auto sheet = open(Purpose::destination, {*row("saved")});
    EXPECT_EQ(sheet->saveTitle(), QStringLiteral("Save destination"));
    ASSERT_NE(sheet->destinationFields(), nullptr);
    DownloadDestination unsafe;
    unsafe.folder = "relative";
    sheet->setDestination(unsafe);
    sheet->saveButton().click();
    EXPECT_EQ(sheet->feedback(), qs(DestinationMessages::folder));
    EXPECT_FALSE(sheet->isSaving());

    DownloadDestination chosen;
    chosen.folder = target.string();
    chosen.filename = "renamed";
    sheet->setDestination(chosen);
    save(*sheet);
    EXPECT_FALSE(sheet->isVisible()) << sheet->error().toStdString();
    EXPECT_EQ(row("saved")->destination, chosen);

    // The empty destination clears it again.
    auto clear = open(Purpose::destination, {*row("saved")});
    EXPECT_EQ(clear->destination(), chosen);
    clear->setDestination(DownloadDestination{});
    save(*clear);
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(row("saved")->destination, std::nullopt);

    auto empty = open(Purpose::destination);
    EXPECT_FALSE(empty->saveButton().isEnabled());
}

}  // namespace
}  // namespace tavro
