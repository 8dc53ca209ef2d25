// The extractor's flat dump of a collection read into preview entries: the
// shape and size limits that fail the whole preview, and the entries that
// are only left out.

#include "core/extract/collection_dump.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/engine_error.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using nlohmann::json;

// Takes the top-level fields by value and sets "_type" and "entries" last, so a caller can add
// fields such as "live_status" but can't replace these two.
std::string dumpOf(const json& entries, json top = json::object()) {
    top["_type"] = "playlist";
    top["entries"] = entries;
    return top.dump();
}

// Smallest entry that is read into an item. Tests add or change single fields on top of it, so
// whatever differs in the result comes from that field.
json entry(const std::string& url, const std::string& title = "Clip") {
    return json{{"_type", "url"}, {"url", url}, {"title", title}};
}

std::vector<std::string> urlsOf(const std::vector<CollectionItem>& items) {
    std::vector<std::string> urls;
    for (const auto& item : items) urls.push_back(item.url);
    return urls;
}

// Returns the whole error, so callers compare its message as well as its kind. Only EngineError is
// caught here; an exception of another type leaves the helper and fails the calling test.
EngineError errorOf(const std::string& dump) {
    try {
        CollectionDump::items(dump);
    } catch (const EngineError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without leaving the function, so a value still has to be
    // returned. The dump is cut to 200 bytes because some tests pass megabytes.
    ADD_FAILURE() << "no EngineError for " << dump.substr(0, 200);
    return EngineError::http("none");
}

// One error stands for too many entries, a wrong shape and oversized output alike, so its full
// text is part of what these tests pin down.
const EngineError notACollection =
    EngineError::unsupported("This source did not return a collection of up to 100 videos.");

// The limit is inclusive, and going past it is an error: a longer list is not shortened to its
// first hundred entries.
TEST(CollectionDumpTest, AHundredEntriesAreReadAndOneMoreIsRefused) {
    json entries = json::array();
    for (int i = 0; i < 100; ++i) entries.push_back(entry("https://v.test/watch?v=" + std::to_string(i)));
    const auto items = CollectionDump::items(dumpOf(entries));
    ASSERT_EQ(items.size(), 100u);
    // The link fills both of the first two fields, since an item is identified by its link.
    EXPECT_EQ(items.front(), (CollectionItem{"https://v.test/watch?v=0", "https://v.test/watch?v=0", "Clip"}));
    EXPECT_EQ(items.back().url, "https://v.test/watch?v=99");

    // The loop used the numbers 0 to 99, so number 100 is the 101st entry.
    entries.push_back(entry("https://v.test/watch?v=100"));
    EXPECT_EQ(errorOf(dumpOf(entries)), notACollection);
}

TEST(CollectionDumpTest, ShapesThatAreNoCollectionFailTheWholePreview) {
    // Each of these parses as JSON and is refused for its shape or size. A number, string or array
    // among the entries fails everything, even beside a good entry, whereas a null entry is only
    // skipped, as the last test in this file shows.
    const std::vector<std::string> dumps{
        "[]",
        R"({"_type":"video","id":"x"})",
        R"({"entries":{"0":{}}})",
        R"({"entries":"none"})",
        dumpOf(json::array({entry("https://v.test/1"), 7})),
        dumpOf(json::array({entry("https://v.test/1"), "https://v.test/2"})),
        dumpOf(json::array({json::array()})),
        // Over the output limit, even though the JSON itself is fine.
        dumpOf(json::array(), json{{"pad", std::string(4'194'304, 'x')}}),
    };
    for (const auto& dump : dumps) EXPECT_EQ(errorOf(dump), notACollection) << dump.substr(0, 80);

    // Text that isn't JSON keeps the decoder's own error type and is not reported as a missing
    // collection. The last input nests 100,000 levels deep and has to end in that same error, not
    // in an exhausted stack.
    EXPECT_THROW(CollectionDump::items("not json"), JsonDecodeError);
    EXPECT_THROW(CollectionDump::items(""), JsonDecodeError);
    EXPECT_THROW(CollectionDump::items(std::string(100'000, '[')), JsonDecodeError);
}

TEST(CollectionDumpTest, LiveCollectionsFailAndLiveEntriesAreLeftOut) {
    const EngineError live = EngineError::live("Only finished video collections can be previewed.");
    // Each marker is enough alone: any of the three "live_status" values, or "is_live" set to
    // true, fails the preview although its one entry is fine.
    for (const auto& top : {json{{"live_status", "is_upcoming"}}, json{{"live_status", "is_live"}},
                            json{{"live_status", "post_live"}}, json{{"is_live", true}}}) {
        EXPECT_EQ(errorOf(dumpOf(json::array({entry("https://v.test/1")}), top)), live) << top.dump();
    }
    // A recording of a past stream counts as finished, so "was_live" has to pass.
    EXPECT_EQ(CollectionDump::items(dumpOf(json::array({entry("https://v.test/1")}),
                                           json{{"live_status", "was_live"}, {"is_live", false}}))
                  .size(),
              1u);

    // The same markers on a single entry drop only that entry; its neighbours stay, in their
    // original order.
    json upcoming = entry("https://v.test/2");
    upcoming["live_status"] = "is_upcoming";
    json streaming = entry("https://v.test/3");
    streaming["is_live"] = true;
    const auto items = CollectionDump::items(
        dumpOf(json::array({entry("https://v.test/1"), upcoming, streaming, entry("https://v.test/4")})));
    EXPECT_EQ(urlsOf(items), (std::vector<std::string>{"https://v.test/1", "https://v.test/4"}));
}

// Candidates are tried in a fixed order: the entry's "url", then the first format's "url", then
// "webpage_url". An unacceptable candidate moves the search on and doesn't reject the entry.
TEST(CollectionDumpTest, EachEntryTakesItsFirstAcceptableLink) {
    // An empty link means that the entry is left out and the preview still succeeds with no items.
    struct Case {
        std::string what;
        json entry;
        std::optional<std::string> link;
    };
    const std::vector<Case> cases{
        {"webpage url only", json{{"webpage_url", "https://v.test/page"}}, "https://v.test/page"},
        {"fragment falls back", json{{"url", "https://v.test/a#t=1"}, {"webpage_url", "https://v.test/b"}},
         "https://v.test/b"},
        {"first format", json{{"url", 5}, {"formats", json::array({json{{"url", "http://cdn.test/a.mp4"}}})},
                              {"webpage_url", "https://v.test/page"}},
         "http://cdn.test/a.mp4"},
        {"formats not all objects", json{{"formats", json::array({json{{"url", "http://cdn.test/a.mp4"}}, 1})},
                                         {"webpage_url", "https://v.test/page"}},
         "https://v.test/page"},
        {"trimmed", json{{"url", " \n https://v.test/spaced\r\n "}}, "https://v.test/spaced"},
        {"capital scheme", json{{"url", "HTTPS://v.test/x"}}, "HTTPS://v.test/x"},
        {"credentials", json{{"url", "https://me:pw@v.test/x"}}, std::nullopt},
        {"user only", json{{"url", "https://me@v.test/x"}}, std::nullopt},
        {"other scheme", json{{"url", "file:///etc/passwd"}, {"webpage_url", "ytsearch:cats"}}, std::nullopt},
        {"relative", json{{"url", "/watch?v=1"}}, std::nullopt},
        {"too long", json{{"url", "https://v.test/" + std::string(8192, 'a')}}, std::nullopt},
        {"just long enough", json{{"url", "https://v.test/" + std::string(8192 - 15, 'a')}},
         "https://v.test/" + std::string(8192 - 15, 'a')},
        {"nothing", json::object(), std::nullopt},
        // A feed item as the extractor lists it: its own data rides in the
        // fragment, which is not part of the address.
        {"extractor data", json{{"url", "http://feed.test/ep1.mp4#__youtubedl_smuggle=%7B%22force_videoid%22%7D"}},
         "http://feed.test/ep1.mp4"},
        {"extractor data after a fragment", json{{"url", "http://feed.test/a#t=1#__youtubedl_smuggle=%7B%7D"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto items = CollectionDump::items(dumpOf(json::array({c.entry})));
        if (!c.link) {
            EXPECT_TRUE(items.empty()) << c.what;
            continue;
        }
        // ASSERT ends the test here, because reading items[0] from an empty list would be
        // undefined behaviour.
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0].url, *c.link) << c.what;
        EXPECT_EQ(items[0].id, *c.link) << c.what;
    }
}

TEST(CollectionDumpTest, NullsAndRepeatsAreSkippedAndTitlesBounded) {
    // U+00E9 is one character but two bytes in UTF-8, so a limit that counted bytes would give a
    // different length from one that counts characters.
    const std::string longTitle = text::fromScalars(std::u32string(600, U'\u00E9'));
    // Seven entries go in and five come out: the null is skipped, and the second use of the first
    // link is dropped, so the earlier title wins.
    const auto items = CollectionDump::items(dumpOf(json::array({
        nullptr,
        entry("https://v.test/1", "First"),
        entry("https://v.test/1", "Repeat"),
        json{{"url", "https://v.test/2"}},
        json{{"url", "https://v.test/3"}, {"title", 42}},
        entry("https://v.test/4", longTitle),
        entry("https://v.test/5", "<b>../../etc</b>"),
    })));
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].title, "First");
    // A missing title and one that isn't a string both become "Video"; neither costs the entry its
    // place.
    EXPECT_EQ(items[1].title, "Video");
    EXPECT_EQ(items[2].title, "Video");
    EXPECT_EQ(text::graphemeCount(items[3].title), 512u);
    EXPECT_EQ(items[3].title, text::fromScalars(std::u32string(512, U'\u00E9')));
    EXPECT_EQ(items[4].title, "<b>../../etc</b>") << "a title is text, kept as it is";
}

}  // namespace
}  // namespace tavro
