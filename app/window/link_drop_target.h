#pragma once
// The drop target beside the workspace title: a plain button that takes
// drops of links and text and, when pressed, puts the caret in the link
// field. Its label is "Drop links to review" with the drop symbol, or the
// shorter "Drop links" where the long one does not fit; neither is ever cut
// short. While a drag hovers over it, it is filled with the selection
// colour.

#include <QAbstractButton>

#include <functional>

class QMimeData;

namespace tavro {

namespace LinkDropTargetTexts {
inline constexpr char16_t longLabel[] = u"Drop links to review";
inline constexpr char16_t shortLabel[] = u"Drop links";
inline constexpr char16_t help[] = u"Drop HTTP or HTTPS links here, or click to focus the link field.";
inline constexpr char16_t hint[] =
    u"You can also paste a link and choose Review, or paste multiple links in Batch.";
}  // namespace LinkDropTargetTexts

class LinkDropTarget final : public QAbstractButton {
public:
    // `receive` is handed each drop's data and answers whether it was
    // taken; `focusField` runs when the target is pressed.
    LinkDropTarget(std::function<bool(const QMimeData&)> receive, std::function<void()> focusField,
                   QWidget* parent = nullptr);

    // True while a drag of links or text hovers over the target.
    bool dropTargeted() const { return dropTargeted_; }
    // The label variant that fits the current width.
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static bool offersLinks(const QMimeData* data);
    QSize labelSize(const QString& label) const;
    int symbolSide() const;
    void setDropTargeted(bool targeted);

    std::function<bool(const QMimeData&)> receive_;
    bool dropTargeted_ = false;
};

}  // namespace tavro
