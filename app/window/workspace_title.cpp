/*
 * Lays out a title with an optional item count and has Qt's accessibility layer report the title
 * as a heading. The constructor builds the row, then fills it through the same setters that
 * callers use later. The count's colour comes from the widget's palette, so it is worked out again
 * on each palette change.
 */
#include "app/window/workspace_title.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "app/style/tavro_visual_style.h"

namespace tavro {

namespace {

inline constexpr qreal kTitlePointSize = 22.0;

class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    // The name is read from the label's current text, while other kinds of text keep Qt's own
    // answer.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

// Qt passes the class name from the object's meta-object, so the match depends on Q_OBJECT in
// WorkspaceHeading and on the namespace in the string. Null lets Qt try other factories.
QAccessibleInterface* headingFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tavro::WorkspaceHeading") && object && object->isWidgetType())
        return new HeadingAccessible(static_cast<WorkspaceHeading*>(object));
    return nullptr;
}

}  // namespace

WorkspaceHeading::WorkspaceHeading(QWidget* parent) : QLabel(parent) {
    // The static's initializer runs once, so later headings do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(headingFactory);
        return true;
    }();
    (void)installed;
}

WorkspaceTitle::WorkspaceTitle(const QString& title, std::optional<std::size_t> count, QWidget* parent)
    : QWidget(parent), title_(new WorkspaceHeading(this)), count_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    title_->setFont(TavroVisualStyle::scaled(kTitlePointSize, QFont::DemiBold));
    // Never narrower than the whole title.
    title_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    // Plain text keeps a title that looks like markup from being rendered as rich text.
    title_->setTextFormat(Qt::PlainText);

    QFont countFont = TavroVisualStyle::metadata();
    // Digits of one width, so a changing count does not jiggle the row.
    countFont.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    count_->setFont(countFont);
    count_->setTextFormat(Qt::PlainText);

    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addWidget(count_, 0, Qt::AlignBaseline);
    row->addStretch(1);

    setTitle(title);
    setCount(count);
    applyColours();
}

void WorkspaceTitle::setTitle(const QString& title) {
    title_->setText(title);
    title_->setAccessibleName(title);
}

// No count hides and empties the label; zero is a count and shows "0 items".
void WorkspaceTitle::setCount(std::optional<std::size_t> count) {
    count_->setVisible(count.has_value());
    count_->setText(count ? countText(*count) : QString());
}

QString WorkspaceTitle::countText(std::size_t count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

void WorkspaceTitle::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void WorkspaceTitle::applyColours() {
    QPalette own = count_->palette();
    const QColor secondary = TavroVisualStyle::secondaryText(palette());
    // Skips setting the label's palette again when a palette change left this colour as it was.
    if (own.color(QPalette::WindowText) == secondary) return;
    own.setColor(QPalette::WindowText, secondary);
    count_->setPalette(own);
}

}  // namespace tavro
