#pragma once
// The shared card container: its content inset by 16 pixels on every edge,
// on a rounded panel (radius 14) of the window colour outlined with the
// style's border colour.

#include <QFrame>

namespace tavro {

namespace SurfaceMetrics {
inline constexpr int kPadding = 16;
inline constexpr qreal kCornerRadius = 14.0;
inline constexpr qreal kBorderWidth = 1.0;
}  // namespace SurfaceMetrics

class TavroSurface final : public QFrame {
public:
    // Takes ownership of `content` and lays it out inside the padding.
    explicit TavroSurface(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
};

}  // namespace tavro
