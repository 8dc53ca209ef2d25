#include "app/window/main_window.h"

#include <QLabel>
#include <QStatusBar>

namespace tavro {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), status_(new QLabel(this)) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Tavro"));
    auto* placeholder = new QLabel(QStringLiteral("No downloads yet."), this);
    placeholder->setObjectName(QStringLiteral("empty-library"));
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    status_->setObjectName(QStringLiteral("status-line"));
    status_->setAccessibleName(QStringLiteral("Status"));
    status_->setWordWrap(true);
    statusBar()->addWidget(status_, 1);
    resize(960, 600);
}

void MainWindow::setStatusText(const QString& text) { status_->setText(text); }

void MainWindow::bringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

}  // namespace tavro
