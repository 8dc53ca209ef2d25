#pragma once
// The title at the start of the transfer workspace's title row: the title
// in the system font at 22 points, semibold, never cut short, then, when a
// count is given, "1 item" or "N items" in the metadata font and the
// secondary text colour, then a stretch that pushes the rest of the row to
// the trailing edge.

#include <QLabel>
#include <QWidget>

#include <cstddef>
#include <optional>

namespace tavro {

// The title's label; assistive technology reads it as a heading.
class WorkspaceHeading final : public QLabel {
    Q_OBJECT

public:
    explicit WorkspaceHeading(QWidget* parent = nullptr);
};

class WorkspaceTitle final : public QWidget {
public:
    explicit WorkspaceTitle(const QString& title, std::optional<std::size_t> count = std::nullopt,
                            QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setCount(std::optional<std::size_t> count);

    WorkspaceHeading* titleLabel() const { return title_; }
    QLabel* countLabel() const { return count_; }

    // "1 item", "0 items", "2 items".
    static QString countText(std::size_t count);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    WorkspaceHeading* title_;
    QLabel* count_;
};

}  // namespace tavro
