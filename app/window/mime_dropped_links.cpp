/*
 * Turns the mime data of a drop into items a reader can load one by one. The constructor settles
 * on one kind of offer, copies out that format's bytes and notes where each item lies in them.
 * providers() then wraps each span in an item that shares ownership of the bytes, so the items can
 * outlive both the mime data and this object. Answers go through the application's event queue.
 */
#include "app/window/mime_dropped_links.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QStringList>

#include "app/window/uri_list_items.h"
#include "core/util/text.h"

namespace tavro {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");
const QString kPlain = QStringLiteral("text/plain");

// One item: a view of the shared bytes, offered as a link or as a text.
class MimeItem final : public DroppedLinkProvider {
public:
    MimeItem(std::shared_ptr<const QByteArray> bytes, qsizetype offset, qsizetype length, bool link)
        : bytes_(std::move(bytes)), offset_(offset), length_(length), link_(link) {}

    bool canLoadURL() const override { return link_; }
    bool canLoadString() const override { return !link_; }
    void loadURL(Answer answer) override { answerLater(std::move(answer)); }
    void loadString(Answer answer) override { answerLater(std::move(answer)); }

private:
    // Captures copies and not the item itself, so the item may be gone by the time the answer
    // runs.
    void answerLater(Answer answer) const {
        // Queued, so no answer arrives before the reader's load() returned.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [bytes = bytes_, offset = offset_, length = length_, answer = std::move(answer)] {
                // The view is good only as long as the queued call holds the bytes, so a receiver
                // copies what it keeps.
                const std::string_view text(bytes->constData() + offset, static_cast<std::size_t>(length));
                // Bytes that are not UTF-8 are no text at all.
                if (!text::isValidUtf8(text)) return answer(std::nullopt);
                answer(text);
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<const QByteArray> bytes_;
    qsizetype offset_;
    qsizetype length_;
    bool link_;
};

}  // namespace

MimeDroppedLinks::MimeDroppedLinks(const QMimeData& data, std::size_t limit) {
    if (data.hasFormat(kUriList)) {
        auto bytes = std::make_shared<const QByteArray>(data.data(kUriList));
        const std::string_view view(bytes->constData(), static_cast<std::size_t>(bytes->size()));
        const UriListItems links = scanUriList(view, limit);
        // A list in which no link is found falls through to the text formats.
        if (links.count > 0) {
            offer_ = Offer::links;
            count_ = links.count;
            bytes_ = std::move(bytes);
            // The items are views into the buffer, which stays put when the shared pointer moves:
            // a link of 20 bytes that starts 10 bytes in becomes {10, 20}.
            for (const auto item : links.items)
                spans_.push_back({static_cast<qsizetype>(item.data() - view.data()), static_cast<qsizetype>(item.size())});
            return;
        }
    }
    const QString textFormat =
        data.hasFormat(kPlainUtf8) ? kPlainUtf8 : (data.hasFormat(kPlain) ? kPlain : QString());
    if (!textFormat.isEmpty()) {
        offer_ = Offer::text;
        count_ = 1;
        bytes_ = std::make_shared<const QByteArray>(data.data(textFormat));
        // An empty text is still one item, of length zero.
        spans_.push_back({0, bytes_->size()});
        return;
    }
    // Something else was dropped: one item that offers neither.
    offer_ = Offer::neither;
    count_ = data.formats().isEmpty() ? 0 : 1;
}

std::vector<std::shared_ptr<DroppedLinkProvider>> MimeDroppedLinks::providers() const {
    std::vector<std::shared_ptr<DroppedLinkProvider>> providers;
    switch (offer_) {
        case Offer::links:
        case Offer::text:
            for (const auto& span : spans_)
                providers.push_back(std::make_shared<MimeItem>(bytes_, span.offset, span.length, offer_ == Offer::links));
            break;
        case Offer::neither:
            // A drop without formats has a count of zero and gets no item.
            if (count_ == 1) {
                class Unreadable final : public DroppedLinkProvider {
                public:
                    bool canLoadURL() const override { return false; }
                    bool canLoadString() const override { return false; }
                    // Drops the answer without calling it, so a caller has to go by canLoadURL and
                    // canLoadString first.
                    void loadURL(Answer) override {}
                    void loadString(Answer) override {}
                };
                providers.push_back(std::make_shared<Unreadable>());
            }
            break;
    }
    return providers;
}

}  // namespace tavro
