/*
 * Builds the rows once in the constructor and afterwards only refreshes what they show. Button
 * clicks and typed edits go to the model as calls, and the result comes back when the model emits
 * changed and sync() copies its state into the widgets. sync() also runs at the end of
 * construction and when the palette changes, because the status colour is worked out from the
 * palette. The Safari and Firefox sheet takes another path: it is opened here and tracked by a
 * guarded pointer, so a second click raises the sheet that is already open.
 */
#include "app/browser/browser_setup_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/browser/browser_setup_text.h"
#include "app/browser/safari_firefox_extension_setup_view.h"
#include "app/sheets/display_text.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

namespace {

// Auto-default is off because, inside a dialog, Qt would otherwise let Enter press one of these
// buttons, for instance while the user types in the extension ID field.
QPushButton* button(const QString& label, const QString& identifier, QWidget* parent) {
    auto* made = new QPushButton(label, parent);
    made->setObjectName(identifier);
    made->setAutoDefault(false);
    return made;
}

}  // namespace

BrowserSetupControls::BrowserSetupControls(AppModel& model, BrowserSetupPresentationHost host, QWidget* parent)
    : QWidget(parent), model_(model), host_(host) {
    setObjectName(QStringLiteral("browser-setup-controls"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(BrowserSetupControlsMetrics::kRowSpacing);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusSymbol_ = new QLabel(this);
    statusSymbol_->setObjectName(QStringLiteral("browser-status-symbol"));
    statusText_ = new QLabel(this);
    statusText_->setObjectName(QStringLiteral("browser-status"));
    // Plain text keeps a status that contains < or & literal; a label left to guess could take it
    // for markup.
    statusText_->setTextFormat(Qt::PlainText);
    statusText_->setWordWrap(true);
    // Top alignment keeps the symbol beside the first line when the sentence wraps.
    statusRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
    statusRow->addWidget(statusText_, 1);
    layout->addLayout(statusRow);

    // Created empty; sync() fills it and hides it while the model has no status, so the row takes
    // no space then.
    commandResult_ = makeBrowserSetupLabel({}, browserSetupCaptionFont(), true, this);
    commandResult_->setObjectName(QStringLiteral("browser-command-result"));
    commandResult_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(commandResult_);

    auto* commands = new QHBoxLayout;
    setup_ = button(QStringLiteral("Setup Browser Extension"), QStringLiteral("setup-browser-extension"), this);
    // Changes only the weight on a copy of the button's own font, so family and size stay those of
    // the desktop style.
    QFont prominent = setup_->font();
    prominent.setWeight(QFont::DemiBold);
    setup_->setFont(prominent);
    connect(setup_, &QPushButton::clicked, this, [this] { model_.setupBrowserExtension(host_); });
    // The doubled ampersand shows as one; a single one would turn the next character into a
    // keyboard mnemonic.
    auto* safariFirefox =
        button(QStringLiteral("Safari && Firefox\u2026"), QStringLiteral("safari-firefox-setup"), this);
    safariFirefox->setAccessibleName(QStringLiteral("Setup Safari and Firefox browser extensions"));
    safariFirefox->setToolTip(QStringLiteral("Open Safari and Firefox extension setup and native host registration"));
    connect(safariFirefox, &QPushButton::clicked, this, &BrowserSetupControls::openSafariFirefoxSetup);
    // Bordered like the others: drawn flat, a desktop style shows a button as
    // a line of plain text.
    auto* installHost = button(QStringLiteral("Install browser host"), QStringLiteral("install-browser-host"), this);
    connect(installHost, &QPushButton::clicked, this, [this] { model_.installHost(); });
    auto* refresh = button(QStringLiteral("Refresh browser status"), QStringLiteral("refresh-browser-status"), this);
    connect(refresh, &QPushButton::clicked, this, [this] { model_.refreshChromeStatus(); });
    for (QPushButton* each : {setup_, safariFirefox, installHost, refresh})
        commands->addWidget(each, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the buttons keep their natural size at the leading
    // edge.
    commands->addStretch(1);
    layout->addLayout(commands);

    auto* caption = new QLabel(QStringLiteral("Extension ID"), this);
    caption->setFont(TavroVisualStyle::metadata());
    layout->addWidget(caption);
    extensionId_ = new QLineEdit(this);
    extensionId_->setObjectName(QStringLiteral("extension-id"));
    extensionId_->setPlaceholderText(QStringLiteral("Extension ID"));
    extensionId_->setAccessibleName(QStringLiteral("Extension ID"));
    extensionId_->setFont(browserSetupMonospacedFont());
    caption->setBuddy(extensionId_);
    // textEdited fires for the user's typing but not for setText(), so sync() can write the field
    // without sending the value back to the model.
    connect(extensionId_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setExtensionId(text.toStdString()); });
    layout->addWidget(extensionId_);

    auto* browsers = new QHBoxLayout;
    for (const char* name : {"Chrome", "Chromium", "Brave", "Edge"}) {
        const QString browser = QString::fromLatin1(name);
        // "Chrome" gives the label "Open Chrome" and the object name "open-chrome". The click
        // handler captures the name by value, as the loop variable is gone by then, and passes it
        // on with its capital.
        auto* open = button(QStringLiteral("Open ") + browser, QStringLiteral("open-") + browser.toLower(), this);
        connect(open, &QPushButton::clicked, this, [this, browser] { model_.openBrowserNamed(browser.toStdString()); });
        browsers->addWidget(open, 0, Qt::AlignVCenter);
    }
    browsers->addStretch(1);
    layout->addLayout(browsers);

    // The folder the setup stages into, as this installation has it.
    const HostInstallLayout& places = model_.hostLayout();
    // Worked out once, here; the sentence built from it is kept in explanationText_ as the fixed
    // part that sync() starts from.
    const QString staged = homeRelativeFolder(HostInstaller::stagedExtensionFolder(places), places.home);
    // Followed by where the host was last registered (sync()).
    explanationText_ =
        QStringLiteral("Setup Browser Extension stages the extension in ") + staged +
        QStringLiteral(", registers the native host with each of Chrome, Chromium, Edge, Brave, Vivaldi, Opera, and "
                       "Firefox that is installed, copies chrome://extensions, and opens the setup steps.");
    explanation_ = makeBrowserSetupLabel(explanationText_, browserSetupCaptionFont(), true, this);
    explanation_->setObjectName(QStringLiteral("browser-setup-explanation"));
    layout->addWidget(explanation_);

    // Must follow the creation of every widget above, since sync() writes to them without null
    // checks. The direct call shows the present state without waiting for the first change.
    connect(&model_, &AppModel::changed, this, &BrowserSetupControls::sync);
    sync();
}

// The tinted symbol and the status text hold a fixed colour, so a theme switch has to recompute
// them. The syncing_ test stops a palette change that arrives during sync() from starting it
// again.
void BrowserSetupControls::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !syncing_) sync();
}

void BrowserSetupControls::sync() {
    // Stays set until the last line. An early return in between would leave it set, and later
    // palette changes would be ignored.
    syncing_ = true;
    const AppModelState& state = model_.state();
    const bool loaded = state.chromeExtensionLoaded;
    const QColor colour = loaded ? TavroVisualStyle::accent(palette()) : TavroVisualStyle::secondaryText(palette());
    const QString symbol = loaded ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle");
    const int side = BrowserSetupControlsMetrics::kStatusSymbolSide;
    // The colour is drawn into the pixmap, at the screen's pixel ratio so that it stays sharp.
    statusSymbol_->setPixmap(tintedSymbol(symbol, side, colour, devicePixelRatioF()));
    statusSymbol_->setProperty("symbol", symbol);
    // The status sentence is the model's own, shown as it stands.
    statusText_->setText(DisplayText::text(state.chromeStatus));
    // Starts from the label's own palette, so only the text colour is replaced.
    QPalette textColours = statusText_->palette();
    textColours.setColor(QPalette::WindowText, colour);
    statusText_->setPalette(textColours);

    commandResult_->setText(DisplayText::text(state.status));
    commandResult_->setVisible(!state.status.empty());
    // Begins from the fixed sentence each time; appending to the label's current text would add
    // the registration sentence again on each change.
    QString explanation = explanationText_;
    if (!state.hostRegistration.empty()) explanation += QStringLiteral(" ") + DisplayText::text(state.hostRegistration);
    if (explanation_->text() != explanation) explanation_->setText(explanation);

    // Disabled while the model is running a setup, so a second click here cannot start another.
    setup_->setEnabled(!state.isSettingUpBrowserExtension);
    const QString id = qs(state.extensionId);
    // Writes only a differing value, because setText() moves the cursor to the end and drops the
    // selection. While the user types in the middle of the ID, the model's echo equals the field
    // and is skipped.
    if (extensionId_->text() != id) extensionId_->setText(id);
    syncing_ = false;
}

void BrowserSetupControls::openSafariFirefoxSetup() {
    if (safariFirefox_) {
        safariFirefox_->raise();
        return;
    }
    // The sheet's parent is the whole window, so it is modal to that window and is not deleted
    // merely because these controls are.
    QWidget* owner = window();
    safariFirefox_ = new SafariFirefoxExtensionSetupView(model_, owner);
    safariFirefox_->setAttribute(Qt::WA_DeleteOnClose);
    // Deletion on close is deferred, so the pointer is cleared as soon as the sheet finishes.
    // Otherwise a click in between would raise a closing sheet instead of opening a new one.
    connect(safariFirefox_, &QDialog::finished, this, [this] { safariFirefox_ = nullptr; });
    // open() returns at once, with the sheet still showing, which is why it lives on the heap.
    safariFirefox_->open();
}

}  // namespace tavro
