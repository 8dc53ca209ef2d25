/*
 * Shows a Safari group and a Firefox group whose variable texts are all written by refresh(),
 * which looks at the installation afresh each time. It runs at the end of construction, when the
 * sheet is shown, when its window becomes active and after either command button. Those buttons
 * store their answer in an optional sentence and then call refresh(), so a sentence stays on view
 * across later refreshes until the next press replaces it. Nothing here waits for the model's
 * change signal.
 */
#include "app/browser/safari_firefox_extension_setup_view.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/browser/browser_setup_text.h"
#include "app/sheets/display_text.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

namespace {

// Keeps the style's side margins, read back from the new layout, and narrows only the top and
// bottom to 4 pixels.
QVBoxLayout* groupContent(QGroupBox* group) {
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    layout->setContentsMargins(layout->contentsMargins().left(), 4, layout->contentsMargins().right(), 4);
    return layout;
}

}  // namespace

SafariFirefoxExtensionSetupView::SafariFirefoxExtensionSetupView(AppModel& model, QWidget* parent)
    : SheetDialog(parent, QStringLiteral("browser-extensions-setup"), QStringLiteral("Browser Extensions")),
      model_(model) {
    auto* layout = new QVBoxLayout(this);
    const int pad = SafariFirefoxSetupMetrics::kPadding;
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(SafariFirefoxSetupMetrics::kSpacing);

    // The sheet's least width is held by its layout (not set on the sheet),
    // so the layout still sizes it to its wrapped lines.
    auto* header = new QHBoxLayout;
    auto* symbol = new QLabel(this);
    symbol->setPixmap(symbolIcon(u"puzzlepiece.extension").pixmap(18, 18));
    auto* title = new QLabel(QStringLiteral("Browser Extensions"), this);
    title->setFont(browserSetupTitleFont());
    header->addWidget(symbol);
    header->addWidget(title);
    header->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("browser-extensions-done"));
    done->setAccessibleName(QStringLiteral("Close browser extensions setup"));
    done->setToolTip(QStringLiteral("Close browser extensions setup"));
    // In a dialog Qt makes push buttons auto-default, and Enter could then close the sheet; the
    // two command buttons are treated alike.
    done->setAutoDefault(false);
    // Escape (the dialog's cancel) closes the sheet as well.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    layout->addLayout(header);

    auto* safari = new QGroupBox(QStringLiteral("Safari Web Extension"), this);
    // The sheet's padding is on both sides of the group, so it is subtracted twice; group and
    // padding together then come to the intended least width.
    safari->setMinimumWidth(SafariFirefoxSetupMetrics::kMinimumWidth - 2 * pad);
    safari->setObjectName(QStringLiteral("safari-group"));
    auto* safariLayout = groupContent(safari);
    // The texts that depend on the installation start empty here and in the Firefox group;
    // refresh() fills them before the sheet is first seen.
    safariExplanation_ = makeBrowserSetupLabel({}, browserSetupCalloutFont(), true, safari);
    safariExplanation_->setObjectName(QStringLiteral("safari-explanation"));
    safariLayout->addWidget(safariExplanation_);
    auto* safariRow = new QHBoxLayout;
    safariRow->setSpacing(12);
    enableSafari_ = new QPushButton(QStringLiteral("Enable in Safari Settings\u2026"), safari);
    enableSafari_->setObjectName(QStringLiteral("enable-in-safari"));
    enableSafari_->setAccessibleName(QStringLiteral("Enable Tavro extension in Safari Settings"));
    enableSafari_->setToolTip(QStringLiteral("Open Safari Extensions preferences to enable Tavro Capture"));
    enableSafari_->setAutoDefault(false);
    connect(enableSafari_, &QPushButton::clicked, this, &SafariFirefoxExtensionSetupView::enableInSafari);
    safariRow->addWidget(enableSafari_);
    safariRow->addStretch(1);
    safariLayout->addLayout(safariRow);
    safariStatusLabel_ = makeBrowserSetupLabel({}, browserSetupCaptionFont(), true, safari);
    safariStatusLabel_->setObjectName(QStringLiteral("safari-status"));
    safariLayout->addWidget(safariStatusLabel_);
    layout->addWidget(safari);

    auto* firefox = new QGroupBox(QStringLiteral("Firefox MV3 Add-on"), this);
    firefox->setObjectName(QStringLiteral("firefox-group"));
    auto* firefoxLayout = groupContent(firefox);
    firefoxSentence_ = makeBrowserSetupLabel({}, browserSetupCalloutFont(), true, firefox);
    firefoxSentence_->setObjectName(QStringLiteral("firefox-registration"));
    firefoxLayout->addWidget(firefoxSentence_);
    auto* firefoxRow = new QHBoxLayout;
    firefoxRow->setSpacing(12);
    const QString addOn = qs(NativeHostLocations::firefoxExtensionId);
    // Stays enabled even when the host is already registered, so the manifest can be written
    // again.
    auto* registerHost = new QPushButton(QStringLiteral("Register Firefox Native Host"), firefox);
    registerHost->setObjectName(QStringLiteral("register-firefox-host"));
    registerHost->setAccessibleName(QStringLiteral("Register Firefox native messaging host"));
    registerHost->setToolTip(QStringLiteral("Write the Firefox native messaging host manifest for ") + addOn);
    registerHost->setAutoDefault(false);
    connect(registerHost, &QPushButton::clicked, this, &SafariFirefoxExtensionSetupView::registerFirefox);
    firefoxRow->addWidget(registerHost);
    // Created once and then shown or hidden by refresh(), so detection can change while the sheet
    // is open.
    firefoxDetected_ = new TavroPill(QStringLiteral("Firefox detected"), QStringLiteral("checkmark.circle"),
                                     &TavroVisualStyle::accent, firefox);
    firefoxDetected_->setObjectName(QStringLiteral("firefox-detected"));
    firefoxDetected_->setAccessibleName(QStringLiteral("Firefox detected"));
    firefoxRow->addWidget(firefoxDetected_);
    firefoxRow->addStretch(1);
    firefoxLayout->addLayout(firefoxRow);
    firefoxStatusLabel_ = makeBrowserSetupLabel({}, browserSetupCaptionFont(), true, firefox);
    firefoxStatusLabel_->setObjectName(QStringLiteral("firefox-status"));
    firefoxLayout->addWidget(firefoxStatusLabel_);
    layout->addWidget(firefox);
    layout->addStretch(1);

    // The height is only a first estimate, as the explanation labels are still empty. The
    // refresh() that follows does not correct it, because the sheet is not visible yet; the one in
    // showEvent() does.
    resize(SafariFirefoxSetupMetrics::kIdealWidth, sizeHint().height());
    refresh();
}

void SafariFirefoxExtensionSetupView::refresh() {
    // One check decides both the explanation and the button, so they cannot disagree.
    const bool embedded = HostInstaller::safariExtensionAvailable();
    safariExplanation_->setText(qs(embedded ? SafariFirefoxTexts::safariEmbedded : SafariFirefoxTexts::safariMissing));
    enableSafari_->setEnabled(embedded);
    safariStatusLabel_->setText(safariStatus_.value_or(QString()));
    // No value means the button has not been pressed yet, and the hidden label leaves no blank
    // line. The Firefox status below works the same way.
    safariStatusLabel_->setVisible(safariStatus_.has_value());

    const HostInstallLayout& layout = model_.hostLayout();
    const QString addOn = qs(NativeHostLocations::firefoxExtensionId);
    // Looked up again on each call, so a registration made elsewhere, such as from the set-up
    // controls, appears here too.
    if (HostInstaller::isFirefoxNativeHostInstalled(layout)) {
        firefoxSentence_->setText(QStringLiteral("Firefox native messaging host is registered for ") + addOn +
                                  QStringLiteral("."));
        // Records the outcome apart from the wording. Both branches must set it, or an old value
        // would remain after the state changes.
        firefoxSentence_->setProperty("registered", true);
    } else {
        firefoxSentence_->setText(QStringLiteral("Click Install browser host in Settings to register Firefox native "
                                                 "messaging (") +
                                  addOn + QStringLiteral(")."));
        firefoxSentence_->setProperty("registered", false);
    }
    // Independent of the registration above: Firefox can be detected while its host is not
    // registered, and the pill then stands beside the sentence that says how to register.
    firefoxDetected_->setVisible(HostInstaller::isFirefoxDetected(layout, model_.browserLookup()));
    firefoxStatusLabel_->setText(firefoxStatus_.value_or(QString()));
    firefoxStatusLabel_->setVisible(firefoxStatus_.has_value());
    // Skipped until the sheet is on screen. New text can wrap to more lines, and the fit only
    // grows the window, so the sheet does not shrink when a text gets shorter.
    if (isVisible()) fitHeightToWidth(*this);
}

// Repeats the refresh made in the constructor because the sheet now counts as visible, so its
// height can be fitted to the filled-in texts. It also catches anything that changed before
// showing.
void SafariFirefoxExtensionSetupView::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    refresh();
}

void SafariFirefoxExtensionSetupView::changeEvent(QEvent* event) {
    SheetDialog::changeEvent(event);
    // The event arrives both on gaining and on losing activation; only the gain matters. A user
    // who installs Firefox in another window and comes back sees the new state without reopening
    // the sheet.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refresh();
}

void SafariFirefoxExtensionSetupView::enableInSafari() {
    // Only reachable where Safari exists; here it answers at once.
    safariStatus_ = qs(HostInstaller::safariExtensionAvailable() ? SafariFirefoxTexts::safariOpened
                                                                 : SafariFirefoxTexts::safariFailed);
    refresh();
}

// The returned sentence is stored before refresh(), which also looks up the registration itself.
// The line about being registered therefore comes from that lookup, not from the wording of the
// answer.
void SafariFirefoxExtensionSetupView::registerFirefox() {
    // A few hundred bytes into one folder: written at once, as the user
    // waits for the answer.
    firefoxStatus_ = DisplayText::text(HostInstaller::registerFirefoxNativeHost(model_.hostLayout()));
    refresh();
}

}  // namespace tavro
