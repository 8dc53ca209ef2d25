#pragma once
// A job's preview picture in a rounded frame (corner radius 8), or, while
// there is none, the job's symbol on the secondary surface. The picture
// comes from the shared thumbnail cache at the row size (96 pixels) when no
// width is given, at the card size (448 pixels) for a card; it fills the
// frame, the overflow clipped. A changed path shows the symbol until the new
// picture is ready, never the previous file's picture, and a late answer
// for an earlier path is dropped.
//
// The row or card around it carries the text for assistive technology; the
// thumbnail itself is decoration.

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

namespace tavro {

class JobThumbCache;

namespace JobThumbMetrics {
inline constexpr qreal kCornerRadius = 8.0;
inline constexpr qreal kSymbolPointSize = 15.0;
}  // namespace JobThumbMetrics

class JobThumb final : public QWidget {
public:
    // `size` is the height (and the width when `width` is absent), in
    // device-independent pixels.
    JobThumb(JobThumbCache& cache, std::optional<QString> path, int size, QString symbol,
             std::optional<int> width = std::nullopt, QWidget* parent = nullptr);

    void setPath(std::optional<QString> path);
    const std::optional<QString>& path() const { return path_; }
    void setSymbol(QString symbol);
    const QString& symbol() const { return symbol_; }
    // The pixel size asked of the cache: 448 for a card, 96 for a row.
    int maxPixelSize() const;
    bool hasImage() const { return image_.has_value(); }
    const std::optional<QImage>& image() const { return image_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();

    JobThumbCache& cache_;
    std::optional<QString> path_;
    int size_;
    QString symbol_;
    std::optional<int> width_;
    std::optional<QImage> image_;
    std::uint64_t generation_ = 0;
};

}  // namespace tavro
