#pragma once
// A one-line label that shortens its text in the middle ("My Long…Title.mp4")
// to the width it is given, keeping the whole text as its tool tip and
// accessible name. File names and folder paths keep both their ends so.

#include <QLabel>

namespace tavro {

class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullText_;
};

}  // namespace tavro
