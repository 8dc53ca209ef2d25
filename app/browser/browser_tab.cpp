/*
 * Lays out a fixed title row above a scrolling column of three cards, all built once in the
 * constructor. Each card is a content widget filled with rows and then wrapped in a TavroSurface.
 * Afterwards only two things change: sync() shows or hides the introduction card and rewrites the
 * diagnostics text, on each change the model reports and once at the end of construction. The
 * set-up controls in the first card follow the model by themselves, so sync() does not touch them.
 */
#include "app/browser/browser_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/browser/browser_setup_controls.h"
#include "app/browser/browser_setup_text.h"
#include "app/sheets/display_text.h"
#include "app/style/tavro_surface.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/workspace_title.h"

namespace tavro {

namespace {

// A card: a column of rows, stretched to the card's width.
std::pair<QWidget*, QVBoxLayout*> cardContent(int spacing) {
    // Made without a parent; the caller fills it and then hands it to a TavroSurface. The layout
    // adds no margins of its own.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return {content, layout};
}

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(browserSetupHeadlineFont());
    return label;
}

}  // namespace

BrowserTab::BrowserTab(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("browser-tab-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titleRow = new QWidget(this);
    auto* titleLayout = new QHBoxLayout(titleRow);
    // The title row and the card column use the same padding, so their leading edges line up.
    const int pad = BrowserTabMetrics::kPadding;
    titleLayout->setContentsMargins(pad, pad, pad, pad);
    titleLayout->addWidget(new WorkspaceTitle(QStringLiteral("Browser"), std::nullopt, titleRow));
    layout->addWidget(titleRow);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("browser-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the page follow the viewport's width. With the horizontal bar switched off, text could
    // otherwise run out of reach instead of wrapping.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("browser-page"));
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget(page);
    column_->setObjectName(QStringLiteral("browser-cards"));
    column_->setMaximumWidth(BrowserTabMetrics::kMaximumColumnWidth);
    auto* cards = new QVBoxLayout(column_);
    cards->setContentsMargins(pad, pad, pad, pad);
    cards->setSpacing(BrowserTabMetrics::kCardSpacing);
    // The column has the only stretch factor, so it takes the full width until its maximum; the
    // spacer after it gets the rest. In a viewport 1000 pixels wide the column is 840 and 160 stay
    // empty at the trailing side; at 600 it fills all 600.
    pageLayout->addWidget(column_, 1);
    pageLayout->addStretch(0);

    {
        auto [content, rows] = cardContent(BrowserTabMetrics::kSetupSpacing);
        rows->addWidget(headline(QStringLiteral("Browser setup"), content));
        // The host value goes along with the setup request, so that the guide is asked for in the
        // main window rather than in another window showing the same controls.
        controls_ = new BrowserSetupControls(model_, BrowserSetupPresentationHost::mainWindow, content);
        rows->addWidget(controls_);
        rows->addWidget(makeBrowserSetupLabel(
            QStringLiteral("To send file downloads from Chrome to Tavro, open Tavro Capture \u2192 Download routing. "
                           "Choose file extensions and excluded sites there."),
            browserSetupCalloutFont(), true, content));
        auto* card = new TavroSurface(content, column_);
        card->setObjectName(QStringLiteral("browser-setup-card"));
        cards->addWidget(card);
    }
    {
        auto [content, rows] = cardContent(BrowserTabMetrics::kCardTextSpacing);
        rows->addWidget(headline(QStringLiteral("Get started"), content));
        // Uses the tab's own font and the normal text colour, which sets these instructions apart
        // from the smaller secondary note below.
        rows->addWidget(makeBrowserSetupLabel(QStringLiteral("Play supported media, open the browser extension and "
                                                             "choose Download. In Downloads, you can also drop a link "
                                                             "or paste it and choose Review."),
                                              font(), false, content));
        rows->addWidget(makeBrowserSetupLabel(QStringLiteral("Only download material you have the right to save. Tavro "
                                                             "does not bypass Widevine, FairPlay or PlayReady."),
                                              TavroVisualStyle::metadata(), true, content));
        auto* dismiss = new QPushButton(QStringLiteral("Continue"), content);
        dismiss->setObjectName(QStringLiteral("first-run-continue"));
        dismiss->setAutoDefault(false);
        // Only tells the model. The card disappears when the resulting change reaches sync() and
        // showFirstRun is false.
        connect(dismiss, &QPushButton::clicked, this, [this] { model_.dismissFirstRun(); });
        // Left alignment keeps the button at its natural width; without it the column layout would
        // stretch it across the card.
        rows->addWidget(dismiss, 0, Qt::AlignLeft);
        firstRun_ = new TavroSurface(content, column_);
        firstRun_->setObjectName(QStringLiteral("first-run-card"));
        cards->addWidget(firstRun_);
    }
    {
        auto [content, rows] = cardContent(BrowserTabMetrics::kCardTextSpacing);
        rows->addWidget(headline(QStringLiteral("Media tools and connection"), content));
        // Empty until the sync() call at the end of the constructor.
        diagnostics_ = makeBrowserSetupLabel({}, TavroVisualStyle::metadata(), true, content);
        diagnostics_->setObjectName(QStringLiteral("browser-diagnostics"));
        diagnostics_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Keeps the label's built-in menu, which offers Copy for selectable text.
        diagnostics_->setContextMenuPolicy(Qt::DefaultContextMenu);
        rows->addWidget(diagnostics_);
        rows->addWidget(makeBrowserSetupLabel(
            QStringLiteral("If the extension reports an incompatible host, install the host from this app and reload "
                           "the matching extension. Desktop link review is available independently."),
            TavroVisualStyle::metadata(), true, content));
        auto* card = new TavroSurface(content, column_);
        card->setObjectName(QStringLiteral("tools-card"));
        cards->addWidget(card);
    }
    // Takes the spare height, so the cards stay at the top at their own heights when the window is
    // tall.
    cards->addStretch(1);
    // Called after the page has its layout and cards, as the scroll area requires in order to size
    // it; it also takes ownership of the page, which had no parent until now.
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);

    // Comes last because sync() uses the introduction card and the diagnostics label without null
    // checks.
    connect(&model_, &AppModel::changed, this, &BrowserTab::sync);
    sync();
}

void BrowserTab::sync() {
    const AppModelState& state = model_.state();
    // Hiding the card also removes its gap from the column, and the widget stays ready to be shown
    // again.
    firstRun_->setVisible(state.showFirstRun);
    const QString diagnostics = DisplayText::text(state.diagnostics);
    // A change signal may concern other state, so equal text is left alone, together with any
    // selection the user has made in it.
    if (diagnostics_->text() != diagnostics) diagnostics_->setText(diagnostics);
}

}  // namespace tavro
