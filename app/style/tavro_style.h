#pragma once
// The desktop's own widget style with the few corrections the kit needs:
// on a dark palette the empty box of a check box (and of a checkable list
// row) gets an outline that shows, since the usual styles draw it in a shade
// of the window colour that a dark window swallows. Everything else is the
// desktop's style as it is.

#include <QProxyStyle>

namespace tavro {

class TavroStyle final : public QProxyStyle {
public:
    // Wraps the application's current style.
    TavroStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

namespace StyleLimits {
// How strongly the box outline stands out on a dark palette: the text
// colour at this opacity.
inline constexpr double kDarkOutlineOpacity = 0.6;
}  // namespace StyleLimits

}  // namespace tavro
