#pragma once
// The three-step guide to loading the staged extension into a
// Chromium-family browser by hand: copy the browser's extensions-page
// address, reveal the staged folder to pick under "Load unpacked", start an
// installed browser. It opens, through the model's request, after a
// one-step setup in the window that asked for it; by then the extension is
// staged and the host registered with the browsers that are here (its
// opening lines name them, or say that none was found), so the guide only
// copies, reveals, starts and re-checks.
//
// On presentation it asks the model once for the installed browsers and the
// staged folder's path; until they arrive it shows the four fixed browser
// buttons and the folder relative to the home folder.

#include <QPointer>

#include <vector>

#include "app/model/app_model.h"
#include "app/sheets/sheet_dialog.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace tavro {

class ElidedLabel;

namespace BrowserExtensionSetupMetrics {
inline constexpr int kSpacing = 14;
inline constexpr int kPadding = 20;
inline constexpr int kMinimumWidth = 540;
inline constexpr int kIdealWidth = 580;
}  // namespace BrowserExtensionSetupMetrics

class BrowserExtensionSetupSheet final : public SheetDialog {
    Q_OBJECT

public:
    // `model` outlives the sheet.
    BrowserExtensionSetupSheet(AppModel& model, QWidget* parent = nullptr);

    bool didLoadBrowsers() const { return didLoadBrowsers_; }
    const std::vector<NativeHostLocations::BrowserApp>& installedBrowsers() const { return installedBrowsers_; }
    QString stagedExtensionPath() const;
    // The launch buttons of step 3, in order.
    std::vector<QPushButton*> launchButtons() const;

    // The browsers step 3 offers for `installed` (in its order): the main
    // browsers (Chrome, Brave, Arc, Edge) among them, else the first of
    // them, else the four main ones.
    static std::vector<std::string> launchChoices(const std::vector<NativeHostLocations::BrowserApp>& installed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadBrowsers();
    void rebuildLaunchRow();
    void sync();

    AppModel& model_;
    std::vector<NativeHostLocations::BrowserApp> installedBrowsers_;
    bool didLoadBrowsers_ = false;
    ElidedLabel* stagedPath_ = nullptr;
    QWidget* launchRow_ = nullptr;
    QLabel* intro_ = nullptr;
    QLabel* commandResult_ = nullptr;
};

}  // namespace tavro
