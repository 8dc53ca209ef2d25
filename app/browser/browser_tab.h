#pragma once
// The main window's Browser tab: the browser set-up card (the set-up
// controls for the main window), the first-run introduction while the model
// shows it, and the media tools and connection summary, as cards in a
// scrolling column at most 840 pixels wide at the leading edge.
//
// "Continue" dismisses the introduction for good (the model stores
// "didSeeFirstRun"); nothing else here keeps state.

#include <QWidget>

#include "app/model/app_model.h"

class QLabel;
class QPushButton;

namespace tavro {

class BrowserSetupControls;
class TavroSurface;

namespace BrowserTabMetrics {
inline constexpr int kPadding = 16;
inline constexpr int kCardSpacing = 14;
inline constexpr int kMaximumColumnWidth = 840;
inline constexpr int kSetupSpacing = 10;
inline constexpr int kCardTextSpacing = 8;
}  // namespace BrowserTabMetrics

class BrowserTab final : public QWidget {
    Q_OBJECT

public:
    // `model` outlives the tab.
    explicit BrowserTab(AppModel& model, QWidget* parent = nullptr);

    BrowserSetupControls* setupControls() const { return controls_; }
    TavroSurface* firstRunCard() const { return firstRun_; }
    QLabel* diagnosticsLabel() const { return diagnostics_; }
    QWidget* column() const { return column_; }

private:
    void sync();

    AppModel& model_;
    QWidget* column_ = nullptr;
    BrowserSetupControls* controls_ = nullptr;
    TavroSurface* firstRun_ = nullptr;
    QLabel* diagnostics_ = nullptr;
};

}  // namespace tavro
