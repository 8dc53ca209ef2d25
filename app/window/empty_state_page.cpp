/*
 * Stacks a symbol, a heading and the optional parts in one centred column, with the page as parent
 * of what it shows.
 */
#include "app/window/empty_state_page.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/style/palette_tint.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

QWidget* makeEmptyStatePage(const QString& identifier, const QString& symbol, const QString& title,
                            const QString& guidance, QPushButton* action, const EmptyStateLook& look) {
    // Made without a parent, so the caller owns the page until a layout or another widget takes
    // it.
    auto* page = new QWidget;
    page->setObjectName(identifier);
    auto* column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(8);
    auto* icon = new QLabel(page);
    // The colour goes in as a function of the palette, not as a fixed value.
    PaletteTint::showSymbol(*icon, symbol, look.symbolSide, &TavroVisualStyle::secondaryText);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* heading = new QLabel(title, page);
    heading->setObjectName(identifier + QStringLiteral("-title"));
    QFont font = heading->font();
    // Scaled from the label's own size: 10 points become 13.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    if (!guidance.isEmpty()) {
        auto* text = new QLabel(guidance, page);
        text->setObjectName(identifier + QStringLiteral("-description"));
        if (look.guidanceFont) text->setFont(*look.guidanceFont);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        TavroVisualStyle::tintSecondary(*text);
        column->addWidget(text);
    }
    if (action) {
        // The button changes owner here: from now on it is deleted with the page, whoever made it.
        action->setParent(page);
        column->addWidget(action, 0, Qt::AlignCenter);
    }
    return page;
}

}  // namespace tavro
