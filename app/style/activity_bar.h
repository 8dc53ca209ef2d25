#pragma once
// The bar of work whose size is not known yet: an empty track with a short
// piece of the accent sliding along it, so it never reads as a full (done)
// bar, as a style's busy progress bar may when the style does not animate
// it. It moves only while shown.

#include <QBasicTimer>
#include <QWidget>

namespace tavro {

namespace ActivityBarMetrics {
// The sliding piece's share of the track, and its step per tick.
inline constexpr double kPieceShare = 0.3;
inline constexpr double kStep = 0.04;
inline constexpr int kTickMilliseconds = 50;
}  // namespace ActivityBarMetrics

class ActivityBar final : public QWidget {
public:
    explicit ActivityBar(QWidget* parent = nullptr);

    // Where the piece starts, as a share of the track (0 to 1).
    double phase() const { return phase_; }
    // One step along; the timer calls it while the bar is shown.
    void advance();

    QSize sizeHint() const override { return {48, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    double phase_ = 0.0;
};

}  // namespace tavro
