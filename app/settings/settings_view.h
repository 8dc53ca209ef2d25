#pragma once
// The settings form: the download folder and completion switches, the
// default quality, speed presets and concurrency, extractor updates, the
// browser controls' place, diagnostics, the network proxy and the About
// section with the application's update, as eight titled sections in one
// scrolling column.
//
// The form keeps no settings of its own. It shows the central model's
// settings and state and redraws whenever the model announces a change, so
// every copy (the settings window, the main window's Settings tab) shows
// the same values. Each control changes one setting and applies it at once
// (AppModel::changeSettings); only the manual proxy waits for Apply Proxy.
// Fields that are typed and then submitted (the rates, the proxy port) are
// not redrawn while the user is editing them.

#include <QPointer>
#include <QWidget>

#include <vector>

#include "app/model/app_model.h"
#include "app/model/app_settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavro {

class FolderPathLabel;

namespace SettingsTexts {
inline constexpr std::string_view qualityNote = "Choose quality\u2026 in the extension still overrides this.";
inline constexpr std::string_view speedNote =
    "Default applies to new jobs and to running jobs set to Default. Change a job\u2019s Speed while it downloads. "
    "HLS/DASH throttle between segments; plain files fetch in chunks when a cap is set. Page jobs pick up a new cap "
    "after Pause/Resume.";
inline constexpr std::string_view logNote =
    "Tavro redacts recognized credentials in logs. Review the export before sharing it.";
inline constexpr std::string_view exportingLogs = "Exporting logs\u2026";
inline constexpr std::string_view proxyNote =
    "Proxy passwords are stored in the system's secret store (never in the settings file or logs).";
inline constexpr std::string_view passwordSaved = "Password saved (enter to replace)";
inline constexpr std::string_view passwordOptional = "Password (optional)";
inline constexpr std::string_view withheldUpdateNote =
    "Install a newer signed Tavro package to update the app and bundled helpers.";
inline constexpr std::string_view privacyNote = "Tavro saves downloads and job history on this device.";
inline constexpr std::string_view browserNote =
    "Keep Tavro open while your browser downloads. An installed Tavro is started by the browser when it is needed.";
}  // namespace SettingsTexts

namespace SettingsMetrics {
inline constexpr int kRateFieldWidth = 72;
inline constexpr int kSectionSpacing = 12;
}  // namespace SettingsMetrics

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    // `model` outlives the form. `host` is the window this copy is shown in;
    // the browser controls in browserSlot() take it.
    SettingsView(AppModel& model, BrowserSetupPresentationHost host, QWidget* parent = nullptr);
    ~SettingsView() override;

    BrowserSetupPresentationHost presentationHost() const { return host_; }
    // The "Browsers" section's content: the browser setup controls.
    QWidget* browserSlot() const { return browserSlot_; }
    // The section titled `title` ("Files" … "About").
    QGroupBox* section(const QString& title) const;

    // Redraws every control from the model.
    void sync();

private:
    struct RateRow {
        std::int64_t AppSettings::*field;
        std::int64_t step;
        QLineEdit* edit = nullptr;
        QToolButton* up = nullptr;
        QToolButton* down = nullptr;
    };

    QGroupBox* addSection(QVBoxLayout& column, const QString& title, const QString& identifier);
    void buildFiles(QVBoxLayout& column);
    void buildQuality(QVBoxLayout& column);
    void buildSpeed(QVBoxLayout& column);
    void buildExtractors(QVBoxLayout& column);
    void buildBrowsers(QVBoxLayout& column);
    void buildDiagnostics(QVBoxLayout& column);
    void buildNetwork(QVBoxLayout& column);
    void buildAbout(QVBoxLayout& column);

    void syncFiles(const AppSettings& settings);
    void syncSpeed(const AppSettings& settings);
    void syncDiagnostics(const AppSettings& settings);
    void syncNetwork(const AppSettings& settings);
    void syncAbout();

    void commitRate(RateRow& row);
    void stepRate(RateRow& row, bool up);
    void commitPort();
    void exportLogs();
    void copyLogs();
    void applyProxy();

    AppModel& model_;
    BrowserSetupPresentationHost host_;

    FolderPathLabel* folderPath_ = nullptr;
    QCheckBox* reveal_ = nullptr;
    QCheckBox* play_ = nullptr;
    QComboBox* height_ = nullptr;
    QComboBox* speed_ = nullptr;
    std::vector<RateRow> rates_;
    QComboBox* concurrent_ = nullptr;
    QPushButton* updateExtractors_ = nullptr;
    QLabel* extractorStatus_ = nullptr;
    QLabel* extractorNote_ = nullptr;
    QWidget* browserSlot_ = nullptr;
    QCheckBox* debug_ = nullptr;
    QPushButton* exportLogs_ = nullptr;
    QLabel* logActivity_ = nullptr;
    QString logOutcome_;
    QComboBox* proxyMode_ = nullptr;
    QWidget* manualRows_ = nullptr;
    QComboBox* proxyScheme_ = nullptr;
    QLineEdit* proxyHost_ = nullptr;
    QLineEdit* proxyPort_ = nullptr;
    QLineEdit* proxyUsername_ = nullptr;
    QLineEdit* proxyPassword_ = nullptr;
    QPushButton* clearPassword_ = nullptr;
    QLabel* proxyStatus_ = nullptr;
    QWidget* updateRows_ = nullptr;
    QPushButton* checkUpdates_ = nullptr;
    QPushButton* installUpdate_ = nullptr;
    QLabel* updateStatus_ = nullptr;
    QWidget* withheldRows_ = nullptr;
};

}  // namespace tavro
