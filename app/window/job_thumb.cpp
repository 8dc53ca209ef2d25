/*
 * Draws a thumbnail from state that loading fills in. The constructor and a changed path both go
 * through load(), which clears the picture, schedules a repaint and asks the cache; the callback
 * stores the answer and repaints again. Painting only reads that state, so it shows the symbol
 * until a non-null picture has arrived.
 */
#include "app/window/job_thumb.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/job_thumb_cache.h"

namespace tavro {

JobThumb::JobThumb(JobThumbCache& cache, std::optional<QString> path, int size, QString symbol,
                   std::optional<int> width, QWidget* parent)
    : QWidget(parent), cache_(cache), path_(std::move(path)), size_(size), symbol_(std::move(symbol)), width_(width) {
    setFixedSize(sizeHint());
    setObjectName(QStringLiteral("job-thumb"));
    load();
}

int JobThumb::maxPixelSize() const {
    return width_ ? ThumbnailCacheLimits::kCardPixelSize : ThumbnailCacheLimits::kRowPixelSize;
}

QSize JobThumb::sizeHint() const { return {width_.value_or(size_), size_}; }

void JobThumb::setPath(std::optional<QString> path) {
    // Setting the same path again keeps the current picture and starts no new request, even if the
    // last one brought none.
    if (path == path_) return;
    path_ = std::move(path);
    load();
}

void JobThumb::setSymbol(QString symbol) {
    symbol_ = std::move(symbol);
    update();
}

void JobThumb::load() {
    // Each load is numbered; an answer for an earlier one is dropped.
    const std::uint64_t generation = ++generation_;
    // Cleared before the empty-path return, so removing the path also ends on the symbol; the
    // number raised above already invalidates a pending answer.
    image_.reset();
    update();
    if (!path_ || path_->isEmpty()) return;
    QPointer<JobThumb> self(this);
    cache_.image(*path_, maxPixelSize(), this, [self, generation](const std::optional<QImage>& image) {
        // The pointer is tested first because reading generation_ needs a living widget.
        if (!self || self->generation_ != generation) return;
        self->image_ = image;
        self->update();
    });
}

void JobThumb::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = rect();
    QPainterPath clip;
    clip.addRoundedRect(frame, JobThumbMetrics::kCornerRadius, JobThumbMetrics::kCornerRadius);
    painter.setClipPath(clip);

    if (image_ && !image_->isNull()) {
        // Scaled to fill, the aspect kept; what overflows is clipped.
        const QSizeF scaled = QSizeF(image_->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        // A 160x90 picture in a 48x48 frame scales to about 85.3x48 and starts at x = -18.7,
        // losing equal strips left and right.
        const QRectF target(frame.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        painter.drawImage(target, *image_);
        return;
    }
    painter.fillPath(clip, TavroVisualStyle::secondarySurface(palette()));
    // The symbol at 15 points: as many pixels as the font's em at that size.
    const QFont font = TavroVisualStyle::scaled(JobThumbMetrics::kSymbolPointSize, QFont::Medium);
    const int side = QFontMetrics(font).height();
    const QPixmap symbol = tintedSymbol(symbol_, side, TavroVisualStyle::accent(palette()), devicePixelRatioF());
    // The pixmap's size is in device pixels: at ratio 2, 40 pixels cover 20 units, while the
    // source rectangle below stays at 40.
    const QSizeF drawn = QSizeF(symbol.size()) / symbol.devicePixelRatio();
    painter.drawPixmap(QRectF(frame.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), symbol,
                       QRectF(QPointF(0, 0), QSizeF(symbol.size())));
}

}  // namespace tavro
