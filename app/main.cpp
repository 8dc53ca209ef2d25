// Tavro: the desktop application.

#include <QApplication>

#include "app/window/main_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavro"));
    QApplication::setOrganizationName(QStringLiteral("Tavro"));
    QApplication::setDesktopFileName(QStringLiteral("tavro"));

    tavro::MainWindow window;
    window.show();
    return QApplication::exec();
}
