/*
 * Paints the clickable heading of a library group: chevron, symbol, title and item count on one
 * line. The texts and the expanded state are fixed at construction, and painting only reads them.
 * A click is reported through the button base class and changes nothing here, so showing the other
 * state takes a new header.
 */
#include "app/window/library_group_header.h"

#include <QLocale>
#include <QPainter>

#include "app/sheets/display_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/library_presentation.h"

namespace tavro {
namespace {

constexpr int kChevronWidth = 12;
constexpr int kSymbolSide = 16;
constexpr int kGap = 8;

QFont headline() {
    QFont font;
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

int LibraryGroupHeader::fixedHeight() {
    // The taller of text and symbol sets the height, so neither is clipped when the font is small
    // or large.
    return std::max(QFontMetrics(headline()).height(), kSymbolSide) + 2 * LibraryMetrics::kGroupVerticalPadding;
}

LibraryGroupHeader::LibraryGroupHeader(const Completeness::SiteGroup& group, std::size_t count, bool expanded,
                                       QWidget* parent)
    : QAbstractButton(parent),
      id_(QString::fromStdString(group.id)),
      title_(DisplayText::text(group.title)),
      symbol_(QString::fromStdString(group.systemImage)),
      count_(QLocale().toString(static_cast<qlonglong>(count))),
      expanded_(expanded) {
    setObjectName(QStringLiteral("library-group-") + id_);
    setAccessibleName(title_);
    // Names what a click will do, not the current state: an expanded group says Collapse.
    setAccessibleDescription(expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    setProperty("accessibleValue", count_);
    setCursor(Qt::PointingHandCursor);
}

QSize LibraryGroupHeader::sizeHint() const { return {200, fixedHeight()}; }

void LibraryGroupHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = TavroVisualStyle::secondaryText(palette());
    const int middle = height() / 2;
    int x = 0;
    const qreal ratio = devicePixelRatioF();
    const QPixmap chevron = tintedSymbol(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                         kChevronWidth, secondary, ratio);
    painter.drawPixmap(QPoint(x, middle - kChevronWidth / 2), chevron);
    x += kChevronWidth + kGap;
    painter.drawPixmap(QPoint(x, middle - kSymbolSide / 2),
                       tintedSymbol(symbol_, kSymbolSide, palette().color(QPalette::WindowText), ratio));
    x += kSymbolSide + kGap;

    QFont countFont = font();
    // The count is measured before the title is placed because it is shown in full, and the title
    // gets the width left over.
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(count_);
    painter.setFont(countFont);
    painter.setPen(secondary);
    painter.drawText(QRect(width() - countWidth - 4, 0, countWidth, height()), Qt::AlignVCenter | Qt::AlignRight,
                     count_);

    painter.setFont(headline());
    painter.setPen(palette().color(QPalette::WindowText));
    // x is 12 + 8 + 16 + 8 = 44 by now. In a header 300 wide with a count of 20, the title gets
    // 300 - 20 - 4 - 8 - 44 = 224 and ends 8 before the count. A header too narrow for that yields
    // 0, not a negative width.
    const QRect titleRect(x, 0, std::max(width() - countWidth - 4 - kGap - x, 0), height());
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(headline()).elidedText(title_, Qt::ElideRight, titleRect.width()));
}

}  // namespace tavro
