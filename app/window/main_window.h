#pragma once
// The application's main window. For now it only holds the place of the
// download lists that later fill it.

#include <QMainWindow>

namespace tavro {

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace tavro
