// The reader of one drop's items: texts come back in item order whatever
// order the items answer in, a link is preferred over a text, one item that
// cannot be read or does not fit the byte budget empties the whole answer,
// the completion runs once, and the reader lives on its pending answers
// alone. Then the Qt layer: a drop's mime data as items (links of a
// uri-list, or the whole text), counted before any item is made, answered
// only after the read has started.

#include "app/window/dropped_link_read.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/dropped_link_review.h"
#include "app/window/mime_dropped_links.h"
#include "app/window/uri_list_items.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Texts = std::optional<std::vector<std::string>>;

// An item that offers what it is told and answers only when the test says.
class ScriptedItem final : public DroppedLinkProvider {
public:
    ScriptedItem(std::optional<std::string> url, std::optional<std::string> string)
        : url_(std::move(url)), string_(std::move(string)) {}

    bool canLoadURL() const override { return url_.has_value(); }
    bool canLoadString() const override { return string_.has_value(); }
    void loadURL(Answer answer) override {
        asked = "url";
        answer_ = std::move(answer);
    }
    void loadString(Answer answer) override {
        asked = "string";
        answer_ = std::move(answer);
    }
    // Answers with what was asked for; `absent` answers with nothing. May
    // be called again, as a faulty item would.
    void answer(bool absent = false) {
        ASSERT_TRUE(answer_) << "never asked";
        if (absent) return answer_(std::nullopt);
        answer_(std::string_view(asked == "url" ? *url_ : *string_));
    }

    std::string asked;

private:
    std::optional<std::string> url_;
    std::optional<std::string> string_;
    Answer answer_;
};

struct Drop {
    std::vector<std::shared_ptr<ScriptedItem>> items;
    std::shared_ptr<DroppedLinkRead> read;
    int calls = 0;
    Texts texts;

    explicit Drop(std::vector<std::shared_ptr<ScriptedItem>> given) : items(std::move(given)) {
        read = DroppedLinkRead::create(items.size(), [this](Texts answer) {
            ++calls;
            texts = std::move(answer);
        });
        std::vector<std::shared_ptr<DroppedLinkProvider>> providers(items.begin(), items.end());
        read->load(providers);
    }
};

std::shared_ptr<ScriptedItem> link(std::string url) { return std::make_shared<ScriptedItem>(std::move(url), std::nullopt); }
std::shared_ptr<ScriptedItem> text(std::string text) { return std::make_shared<ScriptedItem>(std::nullopt, std::move(text)); }

TEST(DroppedLinkReadTest, TextsComeBackInItemOrderOnceEveryItemAnswered) {
    Drop drop({link("https://a.example/1"), text("https://a.example/2\nhttps://a.example/3"),
               std::make_shared<ScriptedItem>("https://a.example/4", "ignored text")});
    EXPECT_EQ(drop.read->remaining(), 3u);
    EXPECT_EQ(drop.read->remainingBytes(), DroppedLinkLimits::maxBytes);
    EXPECT_EQ(drop.items[2]->asked, "url");  // both offered: read as a link

    drop.items[2]->answer();
    drop.items[0]->answer();
    EXPECT_EQ(drop.calls, 0);
    EXPECT_EQ(drop.read->remaining(), 1u);
    EXPECT_EQ(drop.read->remainingBytes(), DroppedLinkLimits::maxBytes - 38);
    drop.items[1]->answer();
    ASSERT_EQ(drop.calls, 1);
    ASSERT_TRUE(drop.texts);
    EXPECT_EQ(*drop.texts, (std::vector<std::string>{"https://a.example/1", "https://a.example/2\nhttps://a.example/3",
                                                     "https://a.example/4"}));

    // A provider that answers twice changes nothing.
    drop.items[1]->answer();
    EXPECT_EQ(drop.calls, 1);
}

TEST(DroppedLinkReadTest, OneUnreadableItemEmptiesTheAnswer) {
    // Neither a link nor a text: failed at once, the others still awaited.
    Drop neither({link("https://a.example/1"), std::make_shared<ScriptedItem>(std::nullopt, std::nullopt)});
    EXPECT_EQ(neither.read->remaining(), 1u);
    neither.items[0]->answer();
    ASSERT_EQ(neither.calls, 1);
    EXPECT_EQ(neither.texts, std::nullopt);

    // An item that answers with nothing.
    Drop empty({link("https://a.example/1"), text("x")});
    empty.items[1]->answer(true);
    empty.items[0]->answer();
    ASSERT_EQ(empty.calls, 1);
    EXPECT_EQ(empty.texts, std::nullopt);
}

TEST(DroppedLinkReadTest, TheBudgetFitsExactlyAndOneByteMoreFailsInAnyAnswerOrder) {
    const std::size_t half = DroppedLinkLimits::maxBytes / 2;
    for (const bool reversed : {false, true}) {
        Drop fits({text(std::string(half, 'a')), text(std::string(DroppedLinkLimits::maxBytes - half, 'b'))});
        fits.items[reversed ? 1 : 0]->answer();
        fits.items[reversed ? 0 : 1]->answer();
        ASSERT_TRUE(fits.texts) << reversed;
        EXPECT_EQ(fits.read->remainingBytes(), 0u);

        Drop over({text(std::string(half, 'a')), text(std::string(DroppedLinkLimits::maxBytes - half + 1, 'b'))});
        over.items[reversed ? 1 : 0]->answer();
        over.items[reversed ? 0 : 1]->answer();
        EXPECT_EQ(over.calls, 1);
        EXPECT_EQ(over.texts, std::nullopt) << reversed;
    }
}

TEST(DroppedLinkReadTest, LivesOnItsPendingAnswersAndKeepsItsContract) {
    auto item = link("https://a.example/1");
    std::weak_ptr<DroppedLinkRead> weak;
    Texts texts;
    {
        auto read = DroppedLinkRead::create(1, [&texts](Texts answer) { texts = std::move(answer); });
        weak = read;
        std::vector<std::shared_ptr<DroppedLinkProvider>> providers{item};
        read->load(providers);
    }
    EXPECT_FALSE(weak.expired());
    item->answer();
    EXPECT_EQ(texts, (std::vector<std::string>{"https://a.example/1"}));

    // No items: never completes. Another number of items: refused.
    bool called = false;
    auto none = DroppedLinkRead::create(0, [&called](Texts) { called = true; });
    none->load({});
    EXPECT_FALSE(called);
    auto two = DroppedLinkRead::create(2, [](Texts) {});
    std::vector<std::shared_ptr<DroppedLinkProvider>> one{link("https://a.example/1")};
    EXPECT_THROW(two->load(one), std::invalid_argument);
    // An answer for an item the drop does not have is ignored.
    two->receive(std::string_view("x"), 7);
    EXPECT_EQ(two->remaining(), 2u);
}

// --- The Qt layer

Texts readAll(const QMimeData& data, bool answersLater = true) {
    const MimeDroppedLinks links(data, DroppedLinkLimits::maxItems);
    auto result = std::make_shared<std::optional<Texts>>();
    auto read = DroppedLinkRead::create(links.count(), [result](Texts texts) { *result = std::move(texts); });
    const auto providers = links.providers();
    read->load(providers);
    // Queued: nothing is answered before load() returned (an item that
    // offers neither fails at once).
    EXPECT_NE(result->has_value(), answersLater);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 30'000));
    return result->value_or(Texts{});
}

TEST(DroppedLinkReadTest, MimeDataLinksAreItemsAndTheTextIsOne) {
    QMimeData urls;
    urls.setUrls({QUrl(QStringLiteral("https://a.example/1.mp4")), QUrl(QStringLiteral("file:///tmp/clip.mp4"))});
    urls.setText(QStringLiteral("only shown when there are no links"));
    EXPECT_EQ(MimeDroppedLinks(urls, 100).count(), 2u);
    EXPECT_EQ(readAll(urls), (std::vector<std::string>{"https://a.example/1.mp4", "file:///tmp/clip.mp4"}));

    QMimeData list;
    list.setData(QStringLiteral("text/uri-list"),
                 QByteArrayLiteral("# dragged from a page\r\nhttps://a.example/1\r\n\r\nhttps://a.example/2\n"));
    EXPECT_EQ(readAll(list), (std::vector<std::string>{"https://a.example/1", "https://a.example/2"}));

    QMimeData plain;
    plain.setText(QStringLiteral("https://a.example/1\nhttps://a.example/2\n"));
    EXPECT_EQ(MimeDroppedLinks(plain, 100).count(), 1u);
    EXPECT_EQ(readAll(plain), (std::vector<std::string>{"https://a.example/1\nhttps://a.example/2\n"}));

    // Bytes that are not UTF-8 are no text.
    QMimeData broken;
    broken.setData(QStringLiteral("text/plain"), QByteArrayLiteral("https://a.example/\xff\xfe"));
    EXPECT_EQ(readAll(broken), std::nullopt);

    // Something that is neither: one unreadable item. Nothing at all: none.
    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArrayLiteral("\x89PNG"));
    EXPECT_EQ(MimeDroppedLinks(image, 100).count(), 1u);
    EXPECT_EQ(readAll(image, false), std::nullopt);
    EXPECT_EQ(MimeDroppedLinks(QMimeData(), 100).count(), 0u);
}

TEST(DroppedLinkReadTest, AListAboveTheLimitIsCountedButNeverMadeIntoItems) {
    QByteArray many;
    for (int i = 0; i < 100'000; ++i) many += "https://a.example/" + QByteArray::number(i) + "\r\n";
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), many);
    const MimeDroppedLinks links(data, 100);
    EXPECT_EQ(links.count(), 101u);
    EXPECT_TRUE(links.providers().empty());

    const auto scanned = scanUriList(std::string_view(many.constData(), many.size()), 100);
    EXPECT_TRUE(scanned.overLimit(100));
    EXPECT_TRUE(scanned.items.empty());
    const auto exact = scanUriList("a\r\n#c\r\nb\nc", 3);
    EXPECT_FALSE(exact.overLimit(3));
    EXPECT_EQ(exact.items, (std::vector<std::string_view>{"a", "b", "c"}));
}

}  // namespace
}  // namespace tavro
