#pragma once
// The block through which the user connects the browser extension: the
// extension's status in the browsers' profiles, the last command's
// sentence, the one-step setup, the Safari and Firefox sheet, host
// registration, a fresh status check, the extension identifier, buttons
// that start four browsers, and a line on what the setup does followed by
// where the host was last registered.
//
// Everything it shows belongs to the model; several copies (the browser
// tab, each settings form) show and edit the same values. It keeps one
// thing of its own: the Safari and Firefox sheet it opened, which belongs to
// its window. The Chromium setup guide that the one-step setup ends with is
// requested through the model for `host`'s window, not presented here.

#include <QPointer>
#include <QWidget>

#include "app/browser/safari_firefox_extension_setup_view.h"
#include "app/model/app_model.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavro {

namespace BrowserSetupControlsMetrics {
inline constexpr int kRowSpacing = 9;
inline constexpr int kStatusSymbolSide = 16;
}  // namespace BrowserSetupControlsMetrics

class BrowserSetupControls final : public QWidget {
    Q_OBJECT

public:
    // `model` outlives the controls.
    BrowserSetupControls(AppModel& model, BrowserSetupPresentationHost host, QWidget* parent = nullptr);

    BrowserSetupPresentationHost presentationHost() const { return host_; }
    bool showingSafariFirefoxSetup() const { return safariFirefox_ != nullptr; }
    SafariFirefoxExtensionSetupView* safariFirefoxSetup() const { return safariFirefox_; }

    QLabel* statusLabel() const { return statusText_; }
    QLabel* commandResult() const { return commandResult_; }
    QLineEdit* extensionIdField() const { return extensionId_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void sync();
    void openSafariFirefoxSetup();

    AppModel& model_;
    BrowserSetupPresentationHost host_;
    QLabel* statusSymbol_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* commandResult_ = nullptr;
    QPushButton* setup_ = nullptr;
    QLineEdit* extensionId_ = nullptr;
    QLabel* explanation_ = nullptr;
    QString explanationText_;
    QPointer<SafariFirefoxExtensionSetupView> safariFirefox_;
    bool syncing_ = false;
};

}  // namespace tavro
