#pragma once
// The items of a drop that arrived through Qt, as the drop reader's
// providers. A drop's mime data offers its links as one "text/uri-list"
// (each link one item) and its text as "text/plain" (the whole text one
// item); a drop that offers links is read as links, as an item offering
// both is. A drop that offers neither is one item that cannot be read.
//
// The bytes are taken from the mime data once, while the drop event lasts
// (Qt frees the data after it); the items are counted on those bytes before
// any item is made, and each provider answers with a view into them, so the
// reader's budget is checked before a text is copied.

#include <QByteArray>

#include <cstddef>
#include <memory>
#include <vector>

#include "app/window/dropped_link_read.h"

class QMimeData;

namespace tavro {

class MimeDroppedLinks {
public:
    // Counts at most `limit` + 1 items; above the limit no item is kept.
    MimeDroppedLinks(const QMimeData& data, std::size_t limit);

    std::size_t count() const { return count_; }
    // One provider per item, in drop order; empty above the limit. Each
    // answers on the GUI thread, after the call that asked returned.
    std::vector<std::shared_ptr<DroppedLinkProvider>> providers() const;

private:
    struct Span {
        qsizetype offset;
        qsizetype length;
    };
    enum class Offer { links, text, neither };

    Offer offer_ = Offer::neither;
    std::size_t count_ = 0;
    std::shared_ptr<const QByteArray> bytes_;
    std::vector<Span> spans_;
};

}  // namespace tavro
