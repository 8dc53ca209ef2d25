#include "app/settings/folder_path_label.h"

#include <QFontMetrics>

#include <algorithm>

namespace tavro {

namespace {
constexpr int kMaximumLines = 2;
}  // namespace

FolderPathLabel::FolderPathLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void FolderPathLabel::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    setToolTip(path);
    setAccessibleName(path);
    layoutText();
}

QSize FolderPathLabel::minimumSizeHint() const {
    // Any width will do: the text shortens to fit.
    return {0, fontMetrics().lineSpacing()};
}

QSize FolderPathLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(path_), fontMetrics().lineSpacing() * kMaximumLines};
}

QStringList FolderPathLabel::linesFor(const QString& path, const QFontMetrics& metrics, int width) {
    if (width <= 0 || metrics.horizontalAdvance(path) <= width) return {path};
    // The longest start that fits the first line, broken after a "/" where
    // one is near enough; the rest goes on the second line, shortened in the
    // middle when it is still too long.
    int fits = 0;
    while (fits < path.size() && metrics.horizontalAdvance(path.left(fits + 1)) <= width) ++fits;
    const int slash = path.lastIndexOf(QLatin1Char('/'), fits - 1);
    const int split = slash > fits / 2 ? slash + 1 : std::max(fits, 1);
    const QString rest = path.mid(split);
    return {path.left(split), metrics.elidedText(rest, Qt::ElideMiddle, width)};
}

void FolderPathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    layoutText();
}

void FolderPathLabel::layoutText() {
    setText(linesFor(path_, fontMetrics(), contentsRect().width()).join(QLatin1Char('\n')));
}

}  // namespace tavro
