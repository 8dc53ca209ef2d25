#pragma once
// The header of one source group in the library's list: a chevron that
// points down while the group is open, the site's symbol and title, and the
// number of its jobs. The whole header is the button that opens or closes
// the group.

#include <QAbstractButton>

#include "core/model/library_grouping.h"

namespace tavro {

class LibraryGroupHeader final : public QAbstractButton {
public:
    // `count`: the number of jobs in the group.
    LibraryGroupHeader(const Completeness::SiteGroup& group, std::size_t count, bool expanded,
                       QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    const QString& groupId() const { return id_; }
    static int fixedHeight();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString id_;
    QString title_;
    QString symbol_;
    QString count_;
    bool expanded_;
};

}  // namespace tavro
