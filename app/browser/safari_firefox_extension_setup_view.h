#pragma once
// The "Browser Extensions" sheet: the Safari web extension's place (there
// is no Safari on this platform, so the sheet says the extension is not
// embedded and offers nothing) and the Firefox host registration, which
// writes the Firefox native-messaging manifest for the installed host.
//
// What it says about the file system (Firefox registered, Firefox here) is
// looked up again whenever the sheet is shown or activated and after each
// registration; the two result lines last as long as the sheet. It changes
// nothing of the model.

#include <QPointer>

#include <optional>

#include "app/model/app_model.h"
#include "app/sheets/sheet_dialog.h"

class QLabel;
class QPushButton;

namespace tavro {

class TavroPill;

namespace SafariFirefoxSetupMetrics {
inline constexpr int kSpacing = 16;
inline constexpr int kPadding = 20;
inline constexpr int kMinimumWidth = 480;
inline constexpr int kIdealWidth = 500;
}  // namespace SafariFirefoxSetupMetrics

namespace SafariFirefoxTexts {
inline constexpr std::string_view safariMissing =
    "Safari is not available on this system. Use the extension in a Chromium-based browser or in Firefox.";
inline constexpr std::string_view safariEmbedded =
    "Tavro for Safari comes with the Tavro installation and connects over the Safari bridge socket.";
inline constexpr std::string_view safariOpened = "Opened Safari Extensions preferences.";
inline constexpr std::string_view safariFailed =
    "Open Safari \u2192 Settings \u2192 Extensions and enable Tavro Capture.";
}  // namespace SafariFirefoxTexts

class SafariFirefoxExtensionSetupView final : public SheetDialog {
    Q_OBJECT

public:
    // `model` outlives the sheet; it supplies the installation's layout and
    // where browsers are looked for.
    SafariFirefoxExtensionSetupView(AppModel& model, QWidget* parent = nullptr);

    const std::optional<QString>& safariStatusMessage() const { return safariStatus_; }
    const std::optional<QString>& firefoxStatusMessage() const { return firefoxStatus_; }

    // Looks the derived values up again and redraws.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void enableInSafari();
    void registerFirefox();

    AppModel& model_;
    QLabel* safariExplanation_ = nullptr;
    QPushButton* enableSafari_ = nullptr;
    QLabel* safariStatusLabel_ = nullptr;
    QLabel* firefoxSentence_ = nullptr;
    TavroPill* firefoxDetected_ = nullptr;
    QLabel* firefoxStatusLabel_ = nullptr;
    std::optional<QString> safariStatus_;
    std::optional<QString> firefoxStatus_;
};

}  // namespace tavro
