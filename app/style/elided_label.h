#pragma once
// The one way a text too long for its place is shortened: a label that
// elides with "…" to the width it is given, on one line or on up to a few
// wrapped lines, and keeps the whole text in its tool tip and accessible
// name. Text is never cut off mid-word without the ellipsis, and never
// wraps over what lies below it.
//
// Names of files and folders elide in the middle ("My Long…Title.mp4"), so
// both ends stay; sentences and titles elide at their end.

#include <QLabel>

namespace tavro {

class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle, int maximumLines = 1);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    // Up to this many wrapped lines before the last one elides.
    void setMaximumLines(int lines);
    int maximumLines() const { return maximumLines_; }
    // A help text of the label's own (what a badge means): the tool tip
    // while the whole text shows, after the whole text once it is cut.
    void setHelpText(const QString& help);
    // Whether the text shown is shorter than the whole.
    bool isElided() const { return elided_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString fullText_;
    QString help_;
    Qt::TextElideMode mode_;
    int maximumLines_;
    bool elided_ = false;
};

}  // namespace tavro
