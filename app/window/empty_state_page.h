#pragma once
// The page a list shows in place of its items when it has none, or none
// match: a symbol, a heading, a line of guidance and, where there is one,
// the button that leads out of it. The library and the download lists use
// the one page so their empty states read alike; how each draws it stays
// with the caller in EmptyStateLook.

#include <QFont>
#include <QString>
#include <optional>

class QPushButton;
class QWidget;

namespace tavro {

struct EmptyStateLook {
    int symbolSide = 32;
    // The guidance's font; the label's own when none.
    std::optional<QFont> guidanceFont;
};

// The page named `identifier`, its heading "-title" and its guidance
// "-description" (left out when empty); `action`, if any, is moved onto the
// page below the guidance.
QWidget* makeEmptyStatePage(const QString& identifier, const QString& symbol, const QString& title,
                            const QString& guidance, QPushButton* action, const EmptyStateLook& look);

}  // namespace tavro
