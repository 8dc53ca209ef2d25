#pragma once
// The application's two scenes over its one model: the main window, with
// the per-job sheets the model's properties present (player, trim, job
// properties, scheduled start, the browser set-up sheet asked for from the
// main window), and the settings window, with the browser set-up sheet
// asked for from there. The main window's application menu opens the
// settings window ("Settings…", Ctrl+, from either window; Ctrl+W and
// Escape close it) and ends the program ("Quit", Ctrl+Q from either window,
// as closing the windows does).
//
// Each sheet is bound to its property: setting the property presents the
// sheet, clearing it closes the sheet, and closing the sheet clears it. Both
// windows take no input while the model restores the saved queue at start.
// The sheets and the settings form come from SceneSheets; an empty entry
// presents nothing.

#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/model/app_model.h"
#include "app/window/main_window.h"

namespace tavro {

class SheetSlot;
class UserDefaultsStore;

namespace SceneMetrics {
inline constexpr int kMainWidth = 1200;
inline constexpr int kMainHeight = 740;
inline constexpr int kMainMinimumWidth = 720;
inline constexpr int kMainMinimumHeight = 480;
inline constexpr int kSettingsMinimumWidth = 440;
inline constexpr int kSettingsIdealWidth = 480;
}  // namespace SceneMetrics

struct SceneSheets {
    // `onTrim` closes the player and opens the trim sheet on its item;
    // `onClose` closes it.
    std::function<QDialog*(QWidget* parent, const PlayingItem& item, std::function<void()> onTrim,
                           std::function<void()> onClose)>
        player;
    std::function<QDialog*(QWidget* parent, const PlayingItem& item)> trim;
    std::function<QDialog*(QWidget* parent, const JobSummary& job)> properties;
    std::function<QDialog*(QWidget* parent, const JobSummary& job)> scheduledStart;
    std::function<QDialog*(QWidget* parent, BrowserSetupPresentationHost host)> browserSetup;
    // The settings form, for the settings window and the main window's
    // Settings tab.
    std::function<QWidget*(QWidget* parent, BrowserSetupPresentationHost host)> settingsView;
};

class AppScenes final : public QObject {
public:
    // `model` and `defaults` outlive the scenes.
    AppScenes(AppModel& model, UserDefaultsStore& defaults, QObject* parent = nullptr);
    ~AppScenes() override;

    // `windowSheets` and `commands` are the main window's own; a settings
    // form given here also fills its Settings tab.
    void setSheets(SceneSheets sheets, MainWindowSheets windowSheets = {}, MainWindowCommands commands = {});

    MainWindow& mainWindow() { return *mainWindow_; }
    QWidget& settingsWindow() { return *settingsWindow_; }
    // The settings form's place in the settings window.
    QWidget* settingsContent() const { return settingsContent_; }

    void showMainWindow();
    void showSettings();
    // Closes the settings window and the main window, as their own close
    // buttons would; the program ends once no window is left.
    void quit();

private:
    void sync();

    AppModel& model_;
    SceneSheets sheets_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<QWidget> settingsWindow_;
    QWidget* settingsContent_ = nullptr;

    SheetSlot* playerSlot_ = nullptr;
    SheetSlot* trimSlot_ = nullptr;
    SheetSlot* propertiesSlot_ = nullptr;
    SheetSlot* schedulingSlot_ = nullptr;
    SheetSlot* mainSetupSlot_ = nullptr;
    SheetSlot* settingsSetupSlot_ = nullptr;
};

}  // namespace tavro
