/*
 * Builds a three-step setup guide whose buttons hand their work to the AppModel, and keeps its
 * changing parts current by two routes. Each AppModel::changed signal runs sync(), which rewrites
 * the intro and the result line from the model's state. Separately, loadBrowsers() asks the model
 * for the installed browsers and the staged folder, and its answer replaces the path text and
 * rebuilds the launch row. Until that answer comes, the row offers the fallback names and the path
 * is shown relative to the home folder. Changes to a visible sheet's wrapped text or launch row
 * end by fitting its height again.
 */
#include "app/browser/browser_extension_setup_sheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "app/browser/browser_setup_text.h"
#include "app/style/elided_label.h"
#include "app/sheets/display_text.h"
#include "app/style/qt_text.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

namespace {

// Compared with BrowserApp names exactly, case included. The order here matters only when all four
// are offered as a fallback; otherwise the installed list's order is kept.
constexpr std::array<std::string_view, 4> kMainBrowsers{"Chrome", "Chromium", "Brave", "Edge"};
// Chromium's own page is Chrome's address.
constexpr std::array<std::string_view, 3> kExtensionPages{"chrome://extensions", "brave://extensions",
                                                          "edge://extensions"};

// Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then take
// the Return key from Done; turning it off here leaves Return to Done.
QPushButton* smallButton(const QString& label, const QString& tooltip, QWidget* parent) {
    auto* made = new QPushButton(label, parent);
    made->setToolTip(tooltip);
    made->setAutoDefault(false);
    return made;
}

QLabel* stepHeading(const QString& text, QWidget* parent) {
    QFont font = browserSetupCalloutFont();
    font.setWeight(QFont::Medium);
    return makeBrowserSetupLabel(text, font, false, parent);
}

}  // namespace

// Picks the names in three stages. Installed Edge and Chrome, in that order, give "Edge",
// "Chrome"; if none of the main four is installed, the first installed browser alone is offered;
// with nothing installed, all four main names are. The result is therefore never empty.
std::vector<std::string> BrowserExtensionSetupSheet::launchChoices(
    const std::vector<NativeHostLocations::BrowserApp>& installed) {
    std::vector<std::string> names;
    for (const auto& browser : installed) {
        if (std::find(kMainBrowsers.begin(), kMainBrowsers.end(), browser.name) != kMainBrowsers.end())
            names.push_back(browser.name);
    }
    // Reached with an empty `names` only when no main browser matched, so one button for a browser
    // that is present is preferred to four for browsers that are not.
    if (names.empty() && !installed.empty()) names.push_back(installed.front().name);
    if (names.empty()) {
        for (const std::string_view name : kMainBrowsers) names.emplace_back(name);
    }
    return names;
}

// Creates every widget before the first sync() and before asking for browsers, since both routes
// write to labels and the launch row through member pointers.
BrowserExtensionSetupSheet::BrowserExtensionSetupSheet(AppModel& model, QWidget* parent)
    : SheetDialog(parent, QStringLiteral("browser-extension-setup"), QStringLiteral("Setup Browser Extension")),
      model_(model) {
    auto* layout = new QVBoxLayout(this);
    const int pad = BrowserExtensionSetupMetrics::kPadding;
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(BrowserExtensionSetupMetrics::kSpacing);

    auto* title = new QLabel(QStringLiteral("Setup Browser Extension"), this);
    title->setFont(browserSetupTitleFont());
    // The sheet's least width is held by its layout (not set on the sheet),
    // so the layout still sizes it to its wrapped lines and widest row.
    title->setMinimumWidth(BrowserExtensionSetupMetrics::kMinimumWidth - 2 * pad);
    layout->addWidget(title);
    // The second sentence says where the host was registered (sync()).
    intro_ = makeBrowserSetupLabel({}, browserSetupCalloutFont(), true, this);
    intro_->setObjectName(QStringLiteral("browser-setup-intro"));
    layout->addWidget(intro_);

    // Step 1: the extensions-page addresses.
    auto* step1 = new QVBoxLayout;
    step1->setSpacing(8);
    step1->addWidget(stepHeading(
        QStringLiteral("1. Open your browser's extensions page (paste the copied URL into the address bar):"), this));
    auto* copies = new QHBoxLayout;
    copies->setSpacing(8);
    for (const std::string_view page : kExtensionPages) {
        const QString address = qs(page);
        auto* copy = smallButton(QStringLiteral("Copy ") + address,
                                 QStringLiteral("Copy ") + address + QStringLiteral(" to the clipboard"), this);
        copy->setObjectName(QStringLiteral("copy-") + address.section(QLatin1Char(':'), 0, 0) +
                            QStringLiteral("-extensions"));
        // The address is captured by value because the loop's variable is gone by the time of a
        // click.
        connect(copy, &QPushButton::clicked, this,
                [this, address] { model_.copyBrowserExtensionsURL(address.toStdString()); });
        copies->addWidget(copy);
    }
    copies->addStretch(1);
    step1->addLayout(copies);
    layout->addLayout(step1);

    // Step 2: the staged folder.
    auto* step2 = new QVBoxLayout;
    step2->setSpacing(6);
    step2->addWidget(stepHeading(
        QStringLiteral("2. Turn on Developer mode, click Load unpacked, and select the staged Extension folder:"),
        this));
    auto* folderRow = new QHBoxLayout;
    const HostInstallLayout& places = model_.hostLayout();
    stagedPath_ = new ElidedLabel(this);
    stagedPath_->setObjectName(QStringLiteral("staged-extension-path"));
    // Computed from the layout at once, so the row is not blank while loadBrowsers() waits for the
    // absolute path.
    stagedPath_->setFullText(homeRelativeFolder(HostInstaller::stagedExtensionFolder(places), places.home));
    stagedPath_->setFont(browserSetupMonospacedFont());
    stagedPath_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TavroVisualStyle::tintSecondary(*stagedPath_);
    // The stretch factor gives the path the spare width, so a long folder is elided while the
    // reveal button keeps its size.
    folderRow->addWidget(stagedPath_, 1);
    folderRow->addSpacing(8);
    auto* reveal = smallButton(QStringLiteral("Reveal Extension Folder"),
                               QStringLiteral("Show the staged Extension folder in the file manager"), this);
    reveal->setObjectName(QStringLiteral("reveal-extension-folder"));
    connect(reveal, &QPushButton::clicked, this, [this] { model_.revealStagedExtensionFolder(); });
    folderRow->addWidget(reveal);
    step2->addLayout(folderRow);
    layout->addLayout(step2);

    // Step 3: the installed browsers.
    auto* step3 = new QVBoxLayout;
    step3->setSpacing(6);
    step3->addWidget(stepHeading(QStringLiteral("3. Launch an installed browser:"), this));
    launchRow_ = new QWidget(this);
    launchRow_->setObjectName(QStringLiteral("launch-browsers"));
    // Installed on launchRow_ itself: rebuildLaunchRow() and launchButtons() reach the row through
    // launchRow_->layout() and need a QHBoxLayout there. It starts empty.
    auto* launchLayout = new QHBoxLayout(launchRow_);
    launchLayout->setContentsMargins(0, 0, 0, 0);
    launchLayout->setSpacing(8);
    step3->addWidget(launchRow_);
    layout->addLayout(step3);

    // Starts without text; sync() fills it from the model's status and hides it while that is
    // empty.
    commandResult_ = makeBrowserSetupLabel({}, browserSetupCaptionFont(), true, this);
    commandResult_->setObjectName(QStringLiteral("setup-command-result"));
    commandResult_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(commandResult_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);

    auto* footer = new QHBoxLayout;
    auto* guide = smallButton(QStringLiteral("Open installation guide"),
                              QStringLiteral("Open the Tavro browser extension installation guide"), this);
    guide->setObjectName(QStringLiteral("open-installation-guide"));
    guide->setFlat(true);
    connect(guide, &QPushButton::clicked, this, [this] { model_.openInstallationGuide(); });
    footer->addWidget(guide);
    footer->addStretch(1);
    auto* refresh = smallButton(QStringLiteral("Refresh status"),
                                QStringLiteral("Re-check browser extension registration status"), this);
    refresh->setObjectName(QStringLiteral("refresh-status"));
    // Updates no label here; the sheet's texts follow when the model emits changed.
    connect(refresh, &QPushButton::clicked, this, [this] { model_.refreshChromeStatus(); });
    footer->addWidget(refresh);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("browser-setup-done"));
    done->setToolTip(QStringLiteral("Close browser extension setup"));
    // Return closes the guide.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    layout->addLayout(footer);

    // The height is provisional, as the intro and launch row are still empty; showEvent() fits it
    // again.
    resize(BrowserExtensionSetupMetrics::kIdealWidth, sizeHint().height());
    rebuildLaunchRow();
    // Connected before the explicit sync(), which is needed because the signal reports later
    // changes and not the state the model already has.
    connect(&model_, &AppModel::changed, this, &BrowserExtensionSetupSheet::sync);
    sync();
    loadBrowsers();
}

// The height of wrapped labels depends on the final width, and the refits elsewhere are skipped
// while the sheet is hidden, so the first real fit happens here.
void BrowserExtensionSetupSheet::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    fitHeightToWidth(*this);
}

// The whole path, even when the label on screen shows it elided.
QString BrowserExtensionSetupSheet::stagedExtensionPath() const { return stagedPath_->fullText(); }

// Walks the layout rather than the child widgets, so old buttons still awaiting deletion after a
// rebuild are left out. The trailing stretch has no widget; the cast of its null pointer yields
// null and it is skipped.
std::vector<QPushButton*> BrowserExtensionSetupSheet::launchButtons() const {
    std::vector<QPushButton*> buttons;
    for (int index = 0; index < launchRow_->layout()->count(); ++index) {
        if (auto* each = qobject_cast<QPushButton*>(launchRow_->layout()->itemAt(index)->widget()))
            buttons.push_back(each);
    }
    return buttons;
}

void BrowserExtensionSetupSheet::loadBrowsers() {
    if (didLoadBrowsers_) return;
    // The answer may arrive after the sheet is gone. QPointer turns null when the sheet is
    // destroyed, where a captured `this` would dangle.
    QPointer<BrowserExtensionSetupSheet> guard(this);
    model_.loadBrowserSetupPlaces([guard](AppModel::BrowserSetupPlaces places) {
        if (!guard) return;
        guard->installedBrowsers_ = std::move(places.browsers);
        // The folder's absolute path, as a folder.
        guard->stagedPath_->setFullText(QString::fromStdString(places.stagedExtensionFolder.string()) +
                                        QStringLiteral("/"));
        // Set when an answer is applied, not when it is requested; from then on loadBrowsers()
        // does nothing.
        guard->didLoadBrowsers_ = true;
        guard->rebuildLaunchRow();
    });
}

void BrowserExtensionSetupSheet::rebuildLaunchRow() {
    QLayout* row = launchRow_->layout();
    // takeAt() hands the item over to the caller, and deleting it does not delete its widget, so
    // both are disposed of. The widget goes through deleteLater() so that a button whose click is
    // still being handled is not destroyed under it.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (const std::string& name : launchChoices(installedBrowsers_)) {
        const QString browser = QString::fromStdString(name);
        auto* launch = smallButton(QStringLiteral("Open ") + browser, QStringLiteral("Launch ") + browser, launchRow_);
        // Object names hold no spaces or capitals: a browser called "Some Browser" gets
        // "launch-some-browser".
        const QString identifier = browser.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        launch->setObjectName(QStringLiteral("launch-") + identifier);
        connect(launch, &QPushButton::clicked, this, [this, name] { model_.openBrowserNamed(name); });
        row->addWidget(launch);
    }
    // The loop above removed the old stretch along with the buttons, so it is added again to keep
    // the buttons at the left.
    static_cast<QHBoxLayout*>(row)->addStretch(1);
    if (isVisible()) fitHeightToWidth(*this);
}

// Safe to run on any model change, since it derives everything from the current state and keeps
// nothing from the previous run.
void BrowserExtensionSetupSheet::sync() {
    QString intro = QStringLiteral("Load the staged Tavro Capture extension in Chrome, Chromium, Brave, or Edge.");
    if (const std::string& registration = model_.state().hostRegistration; !registration.empty())
        intro += QStringLiteral(" ") + DisplayText::text(registration);
    // The model may signal changes unrelated to this text; skipping an equal value avoids a
    // needless layout pass.
    if (intro_->text() != intro) intro_->setText(intro);
    const std::string& status = model_.state().status;
    commandResult_->setText(DisplayText::text(status));
    // A hidden label takes no room in the layout, so an empty status leaves no blank line above
    // the divider.
    commandResult_->setVisible(!status.empty());
    // New text may wrap to a different number of lines, and the result line may have appeared or
    // gone.
    if (isVisible()) fitHeightToWidth(*this);
}

}  // namespace tavro
