/*
 * Shows one subscription as a clickable card and reports what the user asks for through signals,
 * without changing anything itself. The constructor turns the record into labels, a status pill
 * and a check button, and puts them on a surface inside a narrow margin. The mouse and key
 * handlers both end in activated(), while the button has checkRequested() to itself. paintEvent()
 * uses the margin to draw an outline when the row is selected.
 */
#include "app/sheets/subscription_row.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/sheets/display_text.h"
#include "app/sheets/sheet_chrome.h"
#include "app/style/palette_tint.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_surface.h"
#include "app/style/tavro_visual_style.h"
#include "core/model/subscription_limits.h"

namespace tavro {

namespace {

// Serves as both the layout margin and the pen width. They must agree, because the surface is a
// child painted over the row and would cover an outline wider than the margin.
constexpr int kOutlineWidth = 2;

}  // namespace

// The order decides which state wins: a running check hides all others, and the quota message
// comes before the enabled flag, so a paused subscription over its quota reads "Quota" and not
// "Paused".
SubscriptionPillLook SubscriptionRow::statusPill(const MediaSubscription& subscription, bool checking,
                                                 const QPalette& palette) {
    if (checking)
        return {QStringLiteral("Checking"), QStringLiteral("hourglass"), TavroVisualStyle::accent(palette)};
    if (subscription.lastError == SubscriptionLimits::storageQuotaReachedMessage)
        return {QStringLiteral("Quota"), QStringLiteral("exclamationmark.triangle"),
                TavroVisualStyle::warning(palette)};
    if (subscription.enabled)
        return {QStringLiteral("Active"), QStringLiteral("dot.radiowaves.left.and.right"),
                TavroVisualStyle::accent(palette)};
    return {QStringLiteral("Paused"), QStringLiteral("pause.circle"), TavroVisualStyle::secondaryText(palette)};
}

// Zero and negative counts share one fixed text. Others use powers of 1000 with one decimal, so
// 1500000 reads "1.5 MB" in an English locale.
QString SubscriptionRow::byteCountText(std::int64_t bytes) {
    if (bytes <= 0) return QStringLiteral("Zero KB");
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Text without a scheme parses as a relative path with an empty host, so it comes back unchanged,
// as does text that strict parsing rejects.
QString SubscriptionRow::feedHost(const std::string& feedURL) {
    const QUrl url(qs(feedURL), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) return url.host();
    return qs(feedURL);
}

SubscriptionRow::SubscriptionRow(const MediaSubscription& subscription, bool selected, bool checking,
                                 QWidget* parent)
    : QWidget(parent), id_(subscription.id), selected_(selected) {
    setObjectName(QStringLiteral("subscription-row"));
    setCursor(Qt::PointingHandCursor);
    // The row takes focus from the Tab key but not from a click, so selecting with the mouse
    // leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kOutlineWidth, kOutlineWidth, kOutlineWidth, kOutlineWidth);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    const QString title = DisplayText::text(subscription.title);
    auto* titleLine = new QHBoxLayout;
    auto* titleLabel = new QLabel(title, content);
    titleLabel->setObjectName(QStringLiteral("subscription-title"));
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    titleLabel->setToolTip(title);
    titleLabel->setMinimumWidth(0);
    // Ignored lets the layout make the label narrower than its text, so a long title is cut
    // instead of widening the row. The stretch of 1 gives it the space the pill leaves, and the
    // tooltip has the full title.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLine->addWidget(titleLabel, 1);
    const SubscriptionPillLook look = statusPill(subscription, checking, palette());
    // The pill gets a function and not a fixed colour, so the tint can be worked out for whatever
    // palette surrounds it. The captures are copies because the function can be called after the
    // constructor's arguments are gone.
    pill_ = new TavroPill(
        look.text, look.systemImage,
        [subscription, checking](const QPalette& around) { return statusPill(subscription, checking, around).tint; },
        content);
    titleLine->addWidget(pill_);
    column->addLayout(titleLine);

    // The host only: the path and query of a feed link may carry tokens.
    feed_ = SheetChrome::metadataLine(DisplayText::text(feedHost(subscription.feedURL)), content);
    feed_->setObjectName(QStringLiteral("subscription-feed"));
    feed_->setToolTip(DisplayText::link(subscription.feedURL));
    feed_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(feed_);

    auto* bytesLine = new QHBoxLayout;
    QString bytesText = byteCountText(subscription.bytesDownloaded);
    if (subscription.lastCheckedAt) {
        // The bare count is used as seconds since the epoch, so this relies on `lastCheckedAt`
        // counting in whole seconds. A change of its clock's unit would shift the time shown.
        const auto seconds = subscription.lastCheckedAt->time_since_epoch().count();
        const QDateTime checked = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
        bytesText += QStringLiteral(" \u00B7 ") + QLocale().toString(checked.time(), QLocale::ShortFormat);
    }
    bytes_ = SheetChrome::metadataLine(bytesText, content);
    bytes_->setObjectName(QStringLiteral("subscription-bytes"));
    bytesLine->addWidget(bytes_, 1);
    check_ = new QToolButton(content);
    check_->setObjectName(QStringLiteral("subscription-check"));
    check_->setAutoRaise(true);
    check_->setIcon(symbolIcon(u"arrow.clockwise"));
    const QString checkLabel = QStringLiteral("Check ") + title + QStringLiteral(" now");
    check_->setToolTip(checkLabel);
    check_->setAccessibleName(checkLabel);
    // No second check can be asked for from this row while one is running.
    check_->setEnabled(!checking);
    connect(check_, &QToolButton::clicked, this, &SubscriptionRow::checkRequested);
    bytesLine->addWidget(check_);
    column->addLayout(bytesLine);

    // An error that is present but empty gets no label, which would otherwise leave a blank line.
    if (subscription.lastError && !subscription.lastError->empty()) {
        const QString text = DisplayText::text(*subscription.lastError);
        error_ = new QLabel(text, content);
        error_->setObjectName(QStringLiteral("subscription-error"));
        error_->setTextFormat(Qt::PlainText);
        error_->setWordWrap(true);
        error_->setFont(TavroVisualStyle::caption());
        error_->setToolTip(text);
        // Limits a long error to two lines with 2 pixels to spare: a line spacing of 14 gives 30.
        // The font must be set before this, as the metrics come from it. The tooltip holds the
        // whole message.
        error_->setMaximumHeight(2 * error_->fontMetrics().lineSpacing() + 2);
        // The same error is drawn as a warning while the subscription is enabled and as an error
        // once it is paused.
        PaletteTint::follow(*error_, {QPalette::WindowText},
                            subscription.enabled ? &TavroVisualStyle::warning : &TavroVisualStyle::error);
        column->addWidget(error_);
    }

    outer->addWidget(new TavroSurface(content, this));

    // Gives a screen reader the row as one phrase, such as "News, Active, 1.5 MB".
    setAccessibleName(title + QStringLiteral(", ") +
                      (subscription.enabled ? QStringLiteral("Active") : QStringLiteral("Paused")) +
                      QStringLiteral(", ") + byteCountText(subscription.bytesDownloaded));
}

void SubscriptionRow::mousePressEvent(QMouseEvent* event) {
    // Taken here so that the release comes back to the row.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SubscriptionRow::mouseReleaseEvent(QMouseEvent* event) {
    // The release counts only inside the row, so pressing and then dragging away cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit activated();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool SubscriptionRow::event(QEvent* event) {
    // Space or Return on the focused row is its default action.
    if (event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            emit activated();
            // Returning true ends the key's journey here. Passed on, Return could reach the dialog
            // around the row and press its default button. Other keys go to QWidget::event(),
            // which also moves the focus on Tab.
            return true;
        }
    }
    return QWidget::event(event);
}

void SubscriptionRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!selected_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(TavroVisualStyle::accent(palette()), kOutlineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke lies half on each side of its path. Moved in by 1, the 2 wide line covers exactly
    // the outer 2 pixels; without the inset its outer half would be clipped at the widget's edge.
    const qreal inset = kOutlineWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 14.0, 14.0);
}

}  // namespace tavro
