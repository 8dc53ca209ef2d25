#pragma once
// Letting go of a widget that scrolled out of a lazily filled scroll area.
//
// Qt hands the keyboard focus of a widget being hidden to the next widget
// in the focus chain, and a scroll area then scrolls to that widget: the
// view would jump back to where the user scrolled away from, and the scroll
// would ask the area for its widgets again while it is letting them go. The
// area itself takes the focus instead, and the widget is deleted later, so
// that one of its own controls may have started the change that lets it go.

class QScrollArea;
class QWidget;

namespace tavro {

void letGoOfScrolledAwayWidget(QScrollArea& area, QWidget& widget);

// Realizing the widgets in view can scroll, and a scroll asks for them
// again: the guard runs such a pass after the one under way, never inside.
class RealizePass {
public:
    template <typename Pass>
    void run(Pass&& pass) {
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
        do {
            again_ = false;
            pass();
        } while (again_);
        running_ = false;
    }

private:
    bool running_ = false;
    bool again_ = false;
};

}  // namespace tavro
