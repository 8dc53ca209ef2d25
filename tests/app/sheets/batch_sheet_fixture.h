/*
 * Builds an application model over a temporary folder, opens a batch sheet on it and drives the
 * sheet through named child widgets and simulated clicks. A test may call writeRows() first, then
 * start(), which makes the services and the model, and then open(), which dereferences the model.
 * The sheet is built on the model and the model on the services, so teardown runs in the opposite
 * order. The reading helpers look at the current sheet and need open() to have run.
 */
#pragma once
// A real central model in a temporary home for the batch sheet's suites: its
// clipboard recorded, its start-up awaited, and helpers that drive the sheet
// with QTest the way a user does.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "core/util/clock.h"
#include "app/model/app_settings.h"
#include "app/sheets/batch_download_sheet.h"
#include "app/sheets/batch_review_list.h"
#include "core/platform/generic_password_store.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/queue/jobs_file.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"

namespace tavro::testkit {

namespace batchsheet {

using namespace std::chrono_literals;

inline std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

class BatchSheetFixture : public ::testing::Test {
protected:
    BatchSheetFixture() {
        environment = appEnvironmentIn(root.path());
        environment.searchPath = {"/usr/bin"};
        runtime = root.path() / "run";
        std::filesystem::create_directories(runtime);
        // Replaces the mode instead of adding to it, so group and other bits left by the umask go:
        // 0755 becomes 0700.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ~BatchSheetFixture() override {
        owned.reset();
        model.reset();
        services.reset();
    }

    // Builds the model and waits for its start-up.
    AppModel& start() {
        // A second start() acts as a restart over the same folder. The old sheet and model must go
        // before the services they were built on are replaced, and references from earlier start()
        // or open() calls dangle afterwards.
        owned.reset();
        model.reset();
        services.reset();
        services = std::make_unique<AppServices>(AppPaths(environment),
                                                 std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime;
        // The link resolves to the running test binary, so its own path is the single entry in the
        // list.
        options.allowedPeerPaths =
            std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        options.toolClock = testkit::stoppedToolClock();
        model = std::make_unique<AppModel>(*services, std::move(options));
        // Shared with the slot, which stays connected as long as the model lives: a signal that
        // comes after the wait has given up still writes to a live flag.
        auto finished = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::startupFinished, [finished] { *finished = true; });
        // A fatal assertion cannot be used in a function that returns a value, so after a timeout
        // the test goes on with the model as it is.
        EXPECT_TRUE(waitUntil([finished] { return *finished; })) << "the start-up did not finish";
        return *model;
    }

    // The job file the model restores at its start.
    std::filesystem::path jobsFile() const { return AppPaths(environment).support() / "jobs.json"; }
    // Call it before start(); rows written under a running model are not restored until the next
    // one starts.
    void writeRows(const std::vector<JobSummary>& rows) const {
        std::filesystem::create_directories(jobsFile().parent_path());
        writeJobsFile(rows, jobsFile(), posixPrivateFileSystem());
    }

    BatchDownloadSheet& open(std::optional<PastedDownloadBatch> dropped = std::nullopt) {
        // The new sheet is constructed before the previous one is destroyed, so both exist for a
        // moment; references to the earlier sheet dangle after this line.
        owned = std::make_unique<BatchDownloadSheet>(*model, std::move(dropped));
        owned->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(owned.get()));
        return *owned;
    }

    template <typename Widget>
    Widget* find(const QString& name) const {
        // Searches all descendants by object name and type; a name on a widget of another type
        // also gives null, which is recorded as a failure and returned.
        auto* widget = owned->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << utf8(name);
        return widget;
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(QString::fromLatin1(name)); }

    // A disabled button ignores the mouse, so the checks report that here and not at some later
    // expectation. A failed check leaves only this function; the calling test continues.
    void click(QAbstractButton* target) {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << utf8(target->text());
        ASSERT_TRUE(target->isEnabled()) << utf8(target->text());
        QTest::mouseClick(target, Qt::LeftButton);
    }

    // Types the links into the editor and asks for the preview.
    void paste(const std::string& text) {
        auto* editor = find<QPlainTextEdit>(QStringLiteral("batch-links"));
        editor->setFocus();
        // Clears earlier text first, so a second paste replaces the links and does not append to
        // them.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        // Typed line by line: the editor is what the user writes into.
        editor->insertPlainText(QString::fromStdString(text));
    }

    QString feedback() const {
        auto* label = find<QLabel>(QStringLiteral("batch-feedback"));
        // Hidden text reads as empty, so a stale message the user cannot see does not satisfy a
        // test.
        return label->isVisible() ? label->text() : QString();
    }
    QString counts() const {
        auto* label = find<QLabel>(QStringLiteral("batch-counts"));
        return label->isVisible() ? label->text() : QString();
    }

    // The row states of the preview, in source order.
    std::vector<PastedDownloadBatch::Row::State::Case> states() const {
        std::vector<PastedDownloadBatch::Row::State::Case> out;
        // Without a preview the result is empty, the same as for a preview with no rows.
        if (owned->preview())
            for (const auto& row : owned->preview()->rows()) out.push_back(row.state.kind);
        return out;
    }

    // Declared first, so it exists before the constructor body uses its path and is destroyed
    // after everything that works inside it.
    TempFolder root{"tavro-batch-sheet"};
    AppEnvironment environment;
    std::filesystem::path runtime;
    // One recorder serves every model this fixture starts, so what it recorded carries over a
    // restart.
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<BatchDownloadSheet> owned;
};

}  // namespace batchsheet

}  // namespace tavro::testkit
