#include "app/window/app_scenes.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/style/qt_text.h"
#include "app/style/window_fit.h"
#include "app/window/sheet_slot.h"

namespace tavro {

AppScenes::AppScenes(AppModel& model, UserDefaultsStore& defaults, QObject* parent)
    : QObject(parent), model_(model) {
    mainWindow_ = std::make_unique<MainWindow>(model_, defaults);
    mainWindow_->resize(SceneMetrics::kMainWidth, SceneMetrics::kMainHeight);
    mainWindow_->setMinimumSize(SceneMetrics::kMainMinimumWidth, SceneMetrics::kMainMinimumHeight);
    // A small screen, or one scaled up, holds less than the default size:
    // the window then opens as large as the screen's free area, whole on it.
    WindowFit::fitToScreenOnFirstShow(*mainWindow_);

    settingsWindow_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    settingsWindow_->setObjectName(QStringLiteral("settings-window"));
    settingsWindow_->setWindowTitle(QStringLiteral("Settings"));
    settingsWindow_->setMinimumWidth(SceneMetrics::kSettingsMinimumWidth);
    auto* layout = new QVBoxLayout(settingsWindow_.get());
    // The desktop style's standard inner margin on every edge.
    const int margin = settingsWindow_->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    layout->setContentsMargins(margin, margin, margin, margin);
    settingsContent_ = new QWidget(settingsWindow_.get());
    settingsContent_->setObjectName(QStringLiteral("settings-content"));
    auto* contentLayout = new QVBoxLayout(settingsContent_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(settingsContent_, 1);
    // The form is not there yet: the window takes its size from it when it
    // first shows, as wide as the form needs and as tall as the screen lets
    // it be.
    settingsWindow_->resize(SceneMetrics::kSettingsIdealWidth, settingsWindow_->sizeHint().height());
    WindowFit::fitOnFirstShow(*settingsWindow_);

    // The desktop's usual ways to the settings window: the application
    // menu's "Settings…" and Ctrl+, from either window; and out of it again
    // with Ctrl+W or Escape.
    QMenu* applicationMenu = mainWindow_->menuBar()->addMenu(QStringLiteral("&Tavro"));
    applicationMenu->setObjectName(QStringLiteral("application-menu"));
    QAction* openSettings = applicationMenu->addAction(QStringLiteral("Settings\u2026"));
    openSettings->setObjectName(QStringLiteral("open-settings"));
    openSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    openSettings->setShortcutContext(Qt::ApplicationShortcut);
    openSettings->setMenuRole(QAction::PreferencesRole);
    connect(openSettings, &QAction::triggered, this, &AppScenes::showSettings);
    // Quit ends the program the way closing its windows does: each window
    // gets its own close, and the last one gone ends the event loop, after
    // which the program's teardown stops the queue (running downloads go on
    // at the next start).
    QAction* quit = applicationMenu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    // The desktop's Quit keys; Ctrl+Q also where the platform names none.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (!quitKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) quitKeys.prepend(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcuts(quitKeys);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &AppScenes::quit);
    auto* closeSettings = new QAction(QStringLiteral("Close"), settingsWindow_.get());
    closeSettings->setObjectName(QStringLiteral("close-settings"));
    closeSettings->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)});
    closeSettings->setShortcutContext(Qt::WindowShortcut);
    settingsWindow_->addAction(closeSettings);
    connect(closeSettings, &QAction::triggered, settingsWindow_.get(), &QWidget::close);

    QWidget* main = mainWindow_.get();
    const auto clearing = [this](auto matches, auto clear) {
        return [this, matches, clear](const QString& key) {
            if (matches(model_.state(), key)) clear();
        };
    };
    playerSlot_ = new SheetSlot(main, clearing([](const AppModelState& s, const QString& key) {
        return s.playing && qs(s.playing->path) == key;
    }, [this] { model_.setPlaying(std::nullopt); }));
    trimSlot_ = new SheetSlot(main, clearing([](const AppModelState& s, const QString& key) {
        return s.trimming && qs(s.trimming->path) == key;
    }, [this] { model_.setTrimming(std::nullopt); }));
    propertiesSlot_ = new SheetSlot(main, clearing([](const AppModelState& s, const QString& key) {
        return s.inspecting && qs(s.inspecting->jobId) == key;
    }, [this] { model_.setInspecting(std::nullopt); }));
    schedulingSlot_ = new SheetSlot(main, clearing([](const AppModelState& s, const QString& key) {
        return s.scheduling && qs(s.scheduling->jobId) == key;
    }, [this] { model_.setScheduling(std::nullopt); }));
    mainSetupSlot_ = new SheetSlot(main, [this](const QString&) {
        model_.dismissBrowserSetupSheet(BrowserSetupPresentationHost::mainWindow);
    });
    settingsSetupSlot_ = new SheetSlot(settingsWindow_.get(), [this](const QString&) {
        model_.dismissBrowserSetupSheet(BrowserSetupPresentationHost::settingsWindow);
    });

    connect(&model_, &AppModel::changed, this, &AppScenes::sync);
    sync();
}

AppScenes::~AppScenes() {
    // The slots belong to the windows; the windows go first, their sheets
    // with them, before the model they show.
    mainWindow_.reset();
    settingsWindow_.reset();
}

void AppScenes::setSheets(SceneSheets sheets, MainWindowSheets windowSheets, MainWindowCommands commands) {
    sheets_ = std::move(sheets);
    if (sheets_.settingsView) {
        if (!windowSheets.settingsForm) {
            windowSheets.settingsForm = [view = sheets_.settingsView](QWidget* parent) {
                return view(parent, BrowserSetupPresentationHost::mainWindow);
            };
        }
        if (settingsContent_->layout()->count() == 0) {
            if (QWidget* form = sheets_.settingsView(settingsContent_, BrowserSetupPresentationHost::settingsWindow))
                settingsContent_->layout()->addWidget(form);
        }
    }
    mainWindow_->setSheets(std::move(windowSheets));
    mainWindow_->setCommands(std::move(commands));
    sync();
}

void AppScenes::showMainWindow() { mainWindow_->bringToFront(); }

void AppScenes::quit() {
    settingsWindow_->close();
    mainWindow_->close();
}

void AppScenes::showSettings() {
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void AppScenes::sync() {
    const AppModelState& state = model_.state();
    // Nothing is accepted until the saved queue is back.
    const bool ready = !state.isRestoringLibrary;
    mainWindow_->centralWidget()->setEnabled(ready);
    for (QToolBar* toolbar : mainWindow_->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        toolbar->setEnabled(ready);
    settingsContent_->setEnabled(ready);

    if (state.playing) {
        const PlayingItem item = *state.playing;
        playerSlot_->present(qs(item.path), [this, item](QWidget* parent) -> QDialog* {
            if (!sheets_.player) return nullptr;
            return sheets_.player(
                parent, item,
                [this, item] {
                    // The player goes before the trim sheet comes, and the
                    // trim sheet keeps the player's title.
                    model_.setPlaying(std::nullopt);
                    model_.openTrimSheet(item.path, item.title);
                },
                [this] { model_.setPlaying(std::nullopt); });
        });
    } else {
        playerSlot_->close();
    }

    if (state.trimming) {
        const PlayingItem item = *state.trimming;
        trimSlot_->present(qs(item.path), [this, item](QWidget* parent) -> QDialog* {
            return sheets_.trim ? sheets_.trim(parent, item) : nullptr;
        });
    } else {
        trimSlot_->close();
    }

    if (state.inspecting) {
        const JobSummary job = *state.inspecting;
        propertiesSlot_->present(qs(job.jobId), [this, job](QWidget* parent) -> QDialog* {
            return sheets_.properties ? sheets_.properties(parent, job) : nullptr;
        });
    } else {
        propertiesSlot_->close();
    }

    if (state.scheduling) {
        const JobSummary job = *state.scheduling;
        schedulingSlot_->present(qs(job.jobId), [this, job](QWidget* parent) -> QDialog* {
            return sheets_.scheduledStart ? sheets_.scheduledStart(parent, job) : nullptr;
        });
    } else {
        schedulingSlot_->close();
    }

    for (const auto& [host, slot] : {std::pair{BrowserSetupPresentationHost::mainWindow, mainSetupSlot_},
                                     std::pair{BrowserSetupPresentationHost::settingsWindow, settingsSetupSlot_}}) {
        if (model_.browserSetupSheetShown(host)) {
            slot->present(QStringLiteral("browser-setup"), [this, host](QWidget* parent) -> QDialog* {
                return sheets_.browserSetup ? sheets_.browserSetup(parent, host) : nullptr;
            });
        } else {
            slot->close();
        }
    }
}

}  // namespace tavro
