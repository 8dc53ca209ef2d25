#pragma once
// The strip under every tab of the main window, around the status line the
// window keeps itself: above it, a divider and the warning shown while the
// download workspace cannot be used (on the Downloads, Saved and Library
// tabs only); below it, the number of active and saved downloads, the
// download folder, and buttons to reveal and to change that folder. The
// footer keeps no state of its own and redraws on every model change.

#include <QWidget>

class QLabel;
class QToolButton;

namespace tavro {

class AppModel;
class MainWindow;

namespace WorkspaceFooterMessages {
inline constexpr const char* workspaceUnavailable =
    "Download workspace unavailable. Restore it to add or organize downloads.";
}  // namespace WorkspaceFooterMessages

class WorkspaceFooter final : public QWidget {
    Q_OBJECT

public:
    // Puts itself into the window's footer containers; the window owns it.
    explicit WorkspaceFooter(MainWindow& window);

    QLabel& warning() const { return *warning_; }
    QLabel& counts() const { return *counts_; }
    // The download folder, shortened in the middle to fit; the tooltip and
    // the accessible name hold the whole path.
    QLabel& folder() const { return *folder_; }
    QString folderPath() const;
    QToolButton& revealButton() const { return *reveal_; }
    QToolButton& changeButton() const { return *change_; }

    void refresh();

private:
    MainWindow& window_;
    AppModel& model_;
    QLabel* warning_;
    QWidget* row_;
    QLabel* counts_;
    QLabel* folder_;
    QToolButton* reveal_;
    QToolButton* change_;
};

}  // namespace tavro
