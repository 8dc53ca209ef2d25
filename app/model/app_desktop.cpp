/*
 * Passes each desktop request on: files go to the opener, web pages and browsers to the program
 * launcher, the clipboard and folder chooser to Qt, and bringing to the front to a callback.
 */
#include "app/model/app_desktop.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QString>

namespace tavro {

// Member order matters: launcher_ is declared before opener_, so it is already set when opener_
// takes a share of it.
SystemAppDesktop::SystemAppDesktop(std::function<void()> bringToFront, std::chrono::milliseconds browserWatch)
    : launcher_(std::make_shared<PosixProgramLauncher>()),
      opener_(launcher_),
      bringToFront_(std::move(bringToFront)),
      browserWatch_(browserWatch) {}

bool SystemAppDesktop::open(const std::filesystem::path& file) { return opener_.open(file); }

bool SystemAppDesktop::reveal(const std::filesystem::path& file) { return opener_.reveal(file); }

bool SystemAppDesktop::openWebPage(const std::string& url) {
    // The link is one argument of the opener, never a shell's text.
    return launcher_->start(DesktopPrograms::opener, {url});
}

bool SystemAppDesktop::openBrowser(const NativeHostLocations::BrowserApp& browser) {
    // Every outcome but failed counts as started; the call can last as long as browserWatch_.
    return launcher_->launch(browser.path, {}, browserWatch_) != LaunchOutcome::failed;
}

bool SystemAppDesktop::copyText(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->setText(QString::fromStdString(text));
    return true;
}

std::optional<std::filesystem::path> SystemAppDesktop::chooseFolder(const std::filesystem::path& start) {
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Choose a folder"),
                                                             QString::fromStdString(start.string()));
    // Qt returns an empty string on cancel, which must not become an empty path.
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

void SystemAppDesktop::bringToFront() {
    // Until a callback is set this does nothing; calling an empty std::function would throw.
    if (bringToFront_) bringToFront_();
}

}  // namespace tavro
