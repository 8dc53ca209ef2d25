#pragma once
// A folder's path as plain text on at most two lines: a path that does not
// fit is shortened in its middle, so both the start (the volume) and the
// end (the folder's own name) stay readable. The full path is the tool tip.

#include <QLabel>
#include <QString>

namespace tavro {

class FolderPathLabel final : public QLabel {
public:
    explicit FolderPathLabel(QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return path_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // The lines shown for `path` in `width` pixels of `metrics`: one when it
    // fits, else two, the second shortened in the middle.
    static QStringList linesFor(const QString& path, const QFontMetrics& metrics, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutText();

    QString path_;
};

}  // namespace tavro
