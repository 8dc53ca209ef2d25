/*
 * Tests a media subscription from its rules to its stored form: validation of its fields and feed
 * link, the time when it is due for a check, its bounded history of known items, and its JSON
 * encoding. Most tests start from one valid sample and change a single thing, so a failure points
 * to one rule. The history is ordered from oldest to newest, and that order decides what is
 * dropped at the limit of 2000, so the encoding has to preserve it.
 */
#include "core/model/media_subscription.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/engine_error.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

// Sets only the id, title and link; the other fields keep their defaults. The result must pass
// validate(), as the first table row checks, or the accepted rows below would fail for reasons of
// their own.
MediaSubscription sample() {
    MediaSubscription s;
    s.id = "sub-1";
    s.title = "Channel";
    s.feedURL = "https://videos.example/@channel";
    return s;
}

// The sentence of the EngineError that validate() throws, or "" when it
// passes.
std::string refusal(const MediaSubscription& subscription) {
    try {
        subscription.validate();
    } catch (const EngineError& error) {
        return error.message();
    }
    return {};
}

TEST(MediaSubscriptionTest, ValidationRulesInOrder) {
    namespace M = SubscriptionMessages;
    using Edit = std::function<void(MediaSubscription&)>;
    // Numeric limits are tested on both sides: 900 to 604800 seconds between polls, 1 to 25 items
    // per poll, heights up to 16384. A height limit needs its number while plain height mode does
    // without one, and best mode ignores even a height of -5. Problems in the output or
    // destination surface with their own sentences. The last rows break two fields at once to pin
    // the order of the checks.
    const struct {
        const char* what;
        Edit edit;
        std::string_view sentence;  // "" = accepted
    } cases[] = {
        {"sample", [](auto&) {}, ""},
        {"empty id", [](auto& s) { s.id = ""; }, M::identifier},
        {"id with trailing space", [](auto& s) { s.id = "sub "; }, M::identifier},
        {"id with a format character", [](auto& s) { s.id = "a\u200Bb"; }, M::identifier},
        {"id of 129 bytes", [](auto& s) { s.id = std::string(129, 'i'); }, M::identifier},
        {"id of 128 bytes", [](auto& s) { s.id = std::string(128, 'i'); }, ""},
        {"blank title", [](auto& s) { s.title = " \n "; }, M::title},
        {"title with surrounding spaces", [](auto& s) { s.title = "  Channel  "; }, ""},
        {"title of 121 trimmed bytes", [](auto& s) { s.title = " " + std::string(121, 't') + " "; }, M::title},
        {"title of 120 bytes",
         [](auto& s) {
             // 40 one-byte letters and 40 two-byte ones make exactly 120 bytes, though only 80
             // characters.
             s.title = std::string(40, 't');
             for (int i = 0; i < 40; ++i) s.title += "\u00E9";
         },
         ""},
        {"title with a control character", [](auto& s) { s.title = "a\x07" "b"; }, M::title},
        {"feed link with a fragment", [](auto& s) { s.feedURL += "#x"; }, M::feedURL},
        {"poll interval 899", [](auto& s) { s.pollIntervalSeconds = 899; }, M::pollInterval},
        {"poll interval 900", [](auto& s) { s.pollIntervalSeconds = 900; }, ""},
        {"poll interval 604800", [](auto& s) { s.pollIntervalSeconds = 604800; }, ""},
        {"poll interval 604801", [](auto& s) { s.pollIntervalSeconds = 604801; }, M::pollInterval},
        {"0 items per poll", [](auto& s) { s.maxItemsPerPoll = 0; }, M::itemsPerPoll},
        {"1 item per poll", [](auto& s) { s.maxItemsPerPoll = 1; }, ""},
        {"25 items per poll", [](auto& s) { s.maxItemsPerPoll = 25; }, ""},
        {"26 items per poll", [](auto& s) { s.maxItemsPerPoll = 26; }, M::itemsPerPoll},
        {"storage cap 0", [](auto& s) { s.maxTotalBytes = 0; }, M::storageCap},
        {"storage cap 1", [](auto& s) { s.maxTotalBytes = 1; }, ""},
        {"negative byte total", [](auto& s) { s.bytesDownloaded = -1; }, M::negativeBytes},
        {"ceiling without height", [](auto& s) { s.selection = {Selection::Mode::heightLimit, {}, {}}; },
         M::heightCeiling},
        {"ceiling 0", [](auto& s) { s.selection = {Selection::Mode::heightLimit, 0, {}}; }, M::videoHeight},
        {"height 16385", [](auto& s) { s.selection = {Selection::Mode::height, 16385, {}}; }, M::videoHeight},
        {"height 16384", [](auto& s) { s.selection = {Selection::Mode::height, 16384, {}}; }, ""},
        {"height without height", [](auto& s) { s.selection = {Selection::Mode::height, {}, {}}; }, ""},
        {"format without id", [](auto& s) { s.selection = {Selection::Mode::format, {}, {}}; }, M::formatIdentifier},
        {"format with empty id", [](auto& s) { s.selection = {Selection::Mode::format, {}, ""}; },
         M::formatIdentifier},
        {"best with odd fields", [](auto& s) { s.selection = {Selection::Mode::best, -5, ""}; }, ""},
        {"incomplete subtitles", [](auto& s) { s.output = MediaOutput{{}, "en", {}, false}; },
         "Choose a subtitle language and SRT or VTT for a watch page."},
        {"relative folder", [](auto& s) { s.destination = DownloadDestination{"movies", {}, {}}; },
         "Choose an absolute local folder without parent or device path components."},
        {"dot file name", [](auto& s) { s.destination = DownloadDestination{{}, ".hidden", {}}; },
         "Enter a safe filename without its extension."},
        {"file name of 161 bytes", [](auto& s) { s.destination = DownloadDestination{{}, std::string(161, 'n'), {}}; },
         "Enter a safe filename without its extension."},
        // The first failing rule decides.
        {"bad id and bad title", [](auto& s) { s.id = ""; s.title = ""; }, M::identifier},
        {"bad interval and bad items", [](auto& s) { s.pollIntervalSeconds = 1; s.maxItemsPerPoll = 0; },
         M::pollInterval},
    };
    // Each row edits a fresh sample, so no change carries over to the next.
    for (const auto& c : cases) {
        MediaSubscription subscription = sample();
        c.edit(subscription);
        EXPECT_EQ(refusal(subscription), c.sentence) << c.what;
    }
}

TEST(MediaSubscriptionTest, FeedLinks) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"https://videos.example/@channel", true},
        {"HTTPS://videos.example/playlist?list=1", true},
        {"http://videos.example:8080/c", true},
        {"https://videos.example/c\n", false},
        {" https://videos.example/c", false},
        {"https://videos.example/a b", false},
        {"https://videos.example/\u200Bc", false},
        {"https://user@videos.example/c", false},
        {"https://:pw@videos.example/c", false},
        {"https://videos.example/c#", false},
        {"ftp://videos.example/c", false},
        {"https:///c", false},
        {"videos.example/c", false},
        {"", false},
        {"https://videos.example/" + std::string(8192 - 23, 'c'), true},
        {"https://videos.example/" + std::string(8193 - 23, 'c'), false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            // Failure messages show only the first 60 bytes, since one of these links is thousands
            // of bytes long.
            EXPECT_NO_THROW(MediaSubscription::validateFeedURL(c.text)) << c.text.substr(0, 60);
        } else {
            try {
                MediaSubscription::validateFeedURL(c.text);
                // Reached only when nothing was thrown; without it a wrongly accepted link would
                // pass unnoticed.
                ADD_FAILURE() << "accepted " << c.text.substr(0, 60);
            } catch (const EngineError& error) {
                EXPECT_EQ(error.kind(), EngineError::Case::badManifest);
                EXPECT_EQ(error.message(), SubscriptionMessages::feedURL);
            }
        }
    }
}

TEST(MediaSubscriptionTest, DueTimes) {
    // With an hourly interval from 09:00, the subscription becomes due at 10:00 exactly.
    const sys_seconds last = sys_days(2024y / 5 / 1) + hours(9);
    MediaSubscription s = sample();
    s.pollIntervalSeconds = 3600;
    EXPECT_TRUE(s.isDue(last));  // never checked
    s.lastCheckedAt = last;
    EXPECT_FALSE(s.isDue(last + seconds(3599)));
    // One millisecond short of the hour is still too early, so the elapsed time must not be
    // rounded up to whole seconds.
    EXPECT_FALSE(s.isDue(last + milliseconds(3599999)));
    EXPECT_TRUE(s.isDue(last + seconds(3600)));
    // Here the current time is 48 hours before the last check. The negative gap counts as not due.
    EXPECT_FALSE(s.isDue(last - hours(48)));  // a last check in the future
    s.enabled = false;
    EXPECT_FALSE(s.isDue(last + hours(100)));
    // Being disabled outweighs never having been checked, which made the enabled subscription due
    // at once.
    s.lastCheckedAt.reset();
    EXPECT_FALSE(s.isDue(last));
}

TEST(MediaSubscriptionTest, KnownItemsKeepTheNewest) {
    MediaSubscription s = sample();
    // A set of ids carries no order of arrival, so the history starts out sorted.
    s.setKnownItemIDs({"c", "a", "b"});
    EXPECT_EQ(s.knownItemOrder(), (std::vector<std::string>{"a", "b", "c"}));

    s.recordKnownItem("a");  // known: moves to the newest place
    EXPECT_EQ(s.knownItemOrder(), (std::vector<std::string>{"b", "c", "a"}));
    // Ids are trimmed before they are stored, so this is found later as "d". The next one is blank
    // after trimming and is dropped.
    s.recordKnownItem("  d\n");
    s.recordKnownItem(" \t ");
    EXPECT_EQ(s.knownItemOrder(), (std::vector<std::string>{"b", "c", "a", "d"}));
    EXPECT_EQ(s.knownItemIDs().size(), 4u);
    EXPECT_TRUE(s.knowsItem("d"));

    MediaSubscription full = sample();
    // Fills the history exactly to its limit. The next new id pushes out the oldest, item-0, which
    // leaves item-1 in front and the size at 2000.
    for (int i = 0; i < 2000; ++i) full.recordKnownItem("item-" + std::to_string(i));
    EXPECT_EQ(full.knownItemIDs().size(), 2000u);
    full.recordKnownItem("item-new");
    EXPECT_EQ(full.knownItemIDs().size(), 2000u);
    EXPECT_FALSE(full.knowsItem("item-0"));
    EXPECT_EQ(full.knownItemOrder().front(), "item-1");
    EXPECT_EQ(full.knownItemOrder().back(), "item-new");
    // A full history still passes validation.
    EXPECT_EQ(refusal(full), "");

    // Canonically equal ids sort together; ASCII sorts by bytes.
    MediaSubscription unicode = sample();
    // The last two expected ids both begin with an accented e, one as a single code point and one
    // as a letter plus combining mark. Compared as equal, they are ordered by what follows, "a"
    // before "z". Raw bytes would put the combining form first, since a plain "e" sorts below the
    // bytes of the single code point.
    unicode.setKnownItemIDs({"e\u0301z", "\u00E9a", "Z", "a"});
    EXPECT_EQ(unicode.knownItemOrder(), (std::vector<std::string>{"Z", "a", "\u00E9a", "e\u0301z"}));
}

// A stored subscription without knownItemOrder. Its ids are deliberately out of alphabetical
// order, so a decoder that sorted them would be noticed.
Json fileSubscription() {
    return Json{{"id", "sub-1"},
                {"title", "Channel"},
                {"feedURL", "https://videos.example/@channel"},
                {"enabled", true},
                {"pollIntervalSeconds", 3600},
                {"selection", Json{{"mode", "best"}}},
                {"maxItemsPerPoll", 5},
                {"knownItemIDs", Json::array({"z", "x", "y"})},
                {"bytesDownloaded", 0}};
}

TEST(MediaSubscriptionTest, DecodesTheHistoryInFileOrder) {
    // Only the set: its array's order is the history.
    EXPECT_EQ(fileSubscription().get<MediaSubscription>().knownItemOrder(),
              (std::vector<std::string>{"z", "x", "y"}));

    // An order naming an unknown id loses it; ids it omits come last, sorted.
    Json both = fileSubscription();
    both["knownItemIDs"] = Json::array({"a", "b", "c", "d"});
    // Traced through: "c" is kept, "ghost" is not among the ids and goes, "a" is kept, and the
    // second "c" is a repeat. The ids left over, "b" and "d", follow in sorted order.
    both["knownItemOrder"] = Json::array({"c", "ghost", "a", "c"});
    const auto decoded = both.get<MediaSubscription>();
    EXPECT_EQ(decoded.knownItemOrder(), (std::vector<std::string>{"c", "a", "b", "d"}));

    // Written under both keys as the same ordered array.
    const Json written = decoded;
    EXPECT_EQ(written["knownItemIDs"], Json::array({"c", "a", "b", "d"}));
    EXPECT_EQ(written["knownItemOrder"], written["knownItemIDs"]);
    EXPECT_EQ(written.get<MediaSubscription>(), decoded);

    // A history longer than the limit keeps its newest ids.
    Json many = fileSubscription();
    Json ids = Json::array();
    // Of 2010 ids the last 2000 stay, so id-0 to id-9 are dropped and id-10 comes first.
    for (int i = 0; i < 2010; ++i) ids.push_back("id-" + std::to_string(i));
    many["knownItemIDs"] = ids;
    const auto trimmed = many.get<MediaSubscription>();
    EXPECT_EQ(trimmed.knownItemIDs().size(), 2000u);
    EXPECT_EQ(trimmed.knownItemOrder().front(), "id-10");
}

TEST(MediaSubscriptionTest, FileFormOfEveryField) {
    MediaSubscription s = sample();
    s.enabled = false;
    s.output = MediaOutput{MediaOutput::Audio::mp3, {}, {}, false};
    s.categoryId = "C";
    s.destination = DownloadDestination{"/srv/media", {}, DownloadDestination::Collision::fail};
    s.maxTotalBytes = 1000;
    s.bytesDownloaded = 900;
    // A time in whole seconds, because the file form has no fraction and a finer value could not
    // survive the round trip.
    s.lastCheckedAt = sys_days(2024y / 5 / 1) + hours(9) + seconds(5);
    s.lastError = std::string(SubscriptionLimits::storageQuotaReachedMessage);
    s.recordKnownItem("one");
    const Json j = s;
    EXPECT_EQ(j["lastCheckedAt"], "2024-05-01T09:00:05Z");
    EXPECT_EQ(j.get<MediaSubscription>(), s);

    // Absent optional values are left out, never written as null.
    const Json bare = sample();
    // Each of these keys is optional and unset in the sample.
    for (const char* key : {"output", "categoryId", "destination", "maxTotalBytes", "lastCheckedAt", "lastError"}) {
        EXPECT_FALSE(bare.contains(key)) << key;
    }

    // Unknown keys are ignored; null reads as absent; a date in any other
    // form, a wrong type or a missing required key fails the decoding.
    Json extra = fileSubscription();
    extra["futureKey"] = Json{{"nested", 1}};
    extra["lastError"] = nullptr;
    EXPECT_NO_THROW(extra.get<MediaSubscription>());
    // Each edit spoils one field. A fractional interval is refused and not cut to 3600, and a
    // height given as text fails even in best mode: validation ignores the unused height, but
    // decoding still checks its type.
    const std::vector<std::function<void(Json&)>> broken = {
        [](Json& f) { f["lastCheckedAt"] = "2024-05-01T09:00:05.250Z"; },
        [](Json& f) { f["lastCheckedAt"] = 1714554005; },
        [](Json& f) { f.erase("knownItemIDs"); },
        [](Json& f) { f.erase("enabled"); },
        [](Json& f) { f["enabled"] = "true"; },
        [](Json& f) { f["knownItemIDs"] = Json::array({1}); },
        [](Json& f) { f["pollIntervalSeconds"] = 3600.5; },
        [](Json& f) { f["selection"] = Json{{"mode", "best"}, {"height", "720"}}; },
    };
    for (std::size_t i = 0; i < broken.size(); ++i) {
        // A fresh copy each time, so every failure comes from its own edit; the index in the
        // message tells which.
        Json f = fileSubscription();
        broken[i](f);
        EXPECT_THROW(f.get<MediaSubscription>(), JsonDecodeError) << i;
    }
}

}  // namespace
}  // namespace tavro
