#pragma once
// Sizing a window or sheet to its content when it first shows, and again
// while it shows whenever its content grows. A layout's size hint is not the
// size its content needs: a scroll area hints at most a few dozen lines
// whatever it holds, and a window sized from its hint before its content is
// built hints at one line. So the window is laid out and grown by what each
// of its scroll areas still hides, across and down, until its content shows
// whole or the screen's room is used up. A window of a set size (the main
// window) is only kept within its screen's free area.

#include <functional>

class QWidget;

namespace tavro {

namespace WindowFit {
// The most of the screen's free area a window or sheet grows to: some room
// stays around it.
inline constexpr double kScreenShare = 0.9;
// Layout passes: each lays the window out at its grown size once more, since
// rows that wrap take less height as the window widens.
inline constexpr int kPasses = 4;

// Grows `window` (never below its present size or its minimum) until its
// content shows without scrolling, within kScreenShare of the free area of
// the screen `screenOf`'s window is on (a sheet's window; by default the
// window's own), and moves it back onto that area where it reaches past it.
// `window` is shown or being shown: only then have its layouts placed its
// content.
void fitToContent(QWidget& window, const QWidget* screenOf = nullptr);

// Fits `window` once, as it first shows, before the window system shows it
// at its earlier size.
void fitOnFirstShow(QWidget& window, const QWidget* screenOf = nullptr);

// Shrinks `window` to the free area of its screen where that area cannot
// hold it, frame included, never below its minimum size, and moves it onto
// that area where it reaches past it; a window the area holds keeps its size.
void fitToScreen(QWidget& window);

// Fits `window` to its screen once, as it first shows.
void fitToScreenOnFirstShow(QWidget& window);

// Calls `fit` (the window's fitToContent and whatever placing goes with it)
// while `window` shows, each time its content has grown (a line that
// appears, rows added, a part shown) and no longer shows whole: once per
// round of layouts, after they ran. Growth is read from size hints, which a
// resize does not change, so a window the user made smaller stays so until
// its content grows, and since fitToContent only grows, one the user made
// larger is never shrunk.
void fitAgainAsContentGrows(QWidget& window, std::function<void()> fit);
}  // namespace WindowFit

}  // namespace tavro
