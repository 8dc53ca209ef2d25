#pragma once
// The application's main window. For now it holds the place of the download
// lists that later fill it, and the status line.

#include <QMainWindow>

class QLabel;

namespace tavro {

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // One sentence (or several joined by " · ") for the status line.
    void setStatusText(const QString& text);
    // Shows the window in front, as when a later start handed over to it.
    void bringToFront();

private:
    QLabel* status_;
};

}  // namespace tavro
