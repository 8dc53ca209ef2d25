#include "app/window/main_window.h"

#include <QLabel>

namespace tavro {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Tavro"));
    auto* placeholder = new QLabel(QStringLiteral("No downloads yet."), this);
    placeholder->setObjectName(QStringLiteral("empty-library"));
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(960, 600);
}

}  // namespace tavro
