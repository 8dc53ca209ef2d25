// The subscriptions file survives restarts, is refused whole (and kept) when
// it is damaged or breaks a rule, and is written privately.

#include "core/subscriptions/subscription_store.h"

#include <sys/stat.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/model/engine_error.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;
using testkit::readFile;
using testkit::TempFolder;
using testkit::writeFile;

// The helper sets only three fields and leaves the rest at their defaults. The tests rely on those
// defaults passing validation, so each one can break a single rule at a time. The link is built
// from the id, so different ids also get different links.
MediaSubscription subscription(const std::string& id) {
    MediaSubscription s;
    s.id = id;
    s.title = "Channel " + id;
    s.feedURL = "https://videos.example/" + id;
    return s;
}

// Subscription "a" fills the optional fields while "b" leaves them at their defaults, so one round
// trip covers both present and absent values. The two byte caps are larger than 32 bits can hold,
// which would expose a narrowing on the way to or from the file.
SubscriptionSnapshot richSnapshot() {
    SubscriptionSnapshot snapshot;
    snapshot.globalMaxTotalBytes = 10'000'000'000;
    MediaSubscription a = subscription("a");
    a.selection = {Selection::Mode::heightLimit, 1080, {}};
    a.output = MediaOutput{MediaOutput::Audio::m4a, {}, {}, false};
    a.destination = DownloadDestination{"/srv/media/a", "clip", DownloadDestination::Collision::fail};
    a.categoryId = "8A1E4C1E-0000-4000-8000-000000000001";
    a.maxTotalBytes = 5'000'000'000;
    a.bytesDownloaded = 123;
    a.lastCheckedAt = sys_days(2024y / 5 / 1) + hours(9);
    a.lastError = "The channel could not be read.";
    // The items are recorded out of alphabetical order on purpose: a store that sorted them would
    // give v1, v2, v3 and fail the order check.
    for (const char* item : {"v3", "v1", "v2"}) a.recordKnownItem(item);
    MediaSubscription b = subscription("b");
    b.enabled = false;
    snapshot.subscriptions = {a, b};
    return snapshot;
}

// Returns the permission bits together with the setuid, setgid and sticky bits. A failed stat is
// reported as a test failure, and the zeroed struct then yields mode 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type, so a regular file with st_mode 0100600 compares equal to 0600.
    return info.st_mode & 07777;
}

// Runs the call and hands back a copy of the expected exception, so a test can check its fields
// afterwards. Another standard exception is recorded as a failure and rethrown, which ends the
// test.
template <class Error>
Error thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "other error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "no error";
    // With no exception there is no Error to return, so the helper has to throw. This stands
    // outside the try block, so the handlers above do not catch it.
    throw std::logic_error("no error");
}

TEST(SubscriptionStoreTest, AMissingFileIsTheEmptySnapshotAndIsNotWritten) {
    TempFolder support("tavro-subscriptions");
    const SubscriptionStore store(support / "subscriptions.json");
    // Loading comes before the first save, so the empty folder checked next shows that a load
    // creates nothing.
    EXPECT_EQ(store.load(), SubscriptionSnapshot{});
    EXPECT_TRUE(support.entries().empty());

    store.save(SubscriptionSnapshot{});
    // The exact text pins the format: two-space indent, a final newline, and an unset global cap
    // left out rather than written as null.
    EXPECT_EQ(readFile(support / "subscriptions.json"), "{\n  \"subscriptions\": [],\n  \"version\": 1\n}\n");
}

TEST(SubscriptionStoreTest, SurvivesARestart) {
    TempFolder support("tavro-subscriptions");
    // Neither "state" nor "nested" exists yet, so the save has to create both levels. Their modes
    // are checked separately below.
    const auto path = support / "state" / "nested" / "subscriptions.json";
    const SubscriptionSnapshot saved = richSnapshot();
    SubscriptionStore(path).save(saved);

    // A new store on the same file, as after a restart.
    const SubscriptionSnapshot loaded = SubscriptionStore(path).load();
    EXPECT_EQ(loaded, saved);
    // The order is checked on its own: it must be the order of recording, not a sorted one.
    EXPECT_EQ(loaded.subscriptions[0].knownItemOrder(), (std::vector<std::string>{"v3", "v1", "v2"}));

    // Private: the file 0600, the folders the store made 0700.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    EXPECT_EQ(modeOf(path.parent_path().parent_path()), 0700u);

    // The written form: sorted keys, dates in UTC, both known-item keys.
    const Json file = parseJson(readFile(path));
    const Json& first = file["subscriptions"][0];
    EXPECT_EQ(first["lastCheckedAt"], "2024-05-01T09:00:00Z");
    EXPECT_EQ(first["knownItemIDs"], Json::array({"v3", "v1", "v2"}));
    EXPECT_EQ(first["knownItemOrder"], first["knownItemIDs"]);
    const std::string text = readFile(path);
    // Each comparison uses the first place a key appears in the text, which is enough to show
    // alphabetical order inside a subscription and at the top level.
    EXPECT_LT(text.find("\"bytesDownloaded\""), text.find("\"categoryId\""));
    EXPECT_LT(text.find("\"globalMaxTotalBytes\""), text.find("\"subscriptions\""));

    // Saving again replaces the file as a whole.
    SubscriptionSnapshot smaller = saved;
    smaller.subscriptions.pop_back();
    smaller.globalMaxTotalBytes.reset();
    SubscriptionStore(path).save(smaller);
    EXPECT_EQ(SubscriptionStore(path).load(), smaller);
    // The folder still holds one entry after two saves, so no temporary file was left beside
    // "state".
    EXPECT_EQ(support.entries(), std::vector<std::string>{"state"});
}

TEST(SubscriptionStoreTest, ReadsWhatOtherWritersMayProduce) {
    TempFolder support("tavro-subscriptions");
    const auto path = support / "subscriptions.json";
    // Escaped slashes, any white space, an offset zone, unknown keys, only
    // the set of known items.
    writeFile(path, R"({ "version" : 1, "extra": [1,2],
      "subscriptions" : [ { "id": "a", "title": "A", "feedURL": "https:\/\/videos.example\/a",
        "enabled": true, "pollIntervalSeconds": 900, "selection": {"mode": "audioOnly"},
        "maxItemsPerPoll": 25, "knownItemIDs": ["k2", "k1"], "bytesDownloaded": 0,
        "lastCheckedAt": "2024-05-01T11:00:00+02:00", "unknown": null } ] })");
    const auto snapshot = SubscriptionStore(path).load();
    ASSERT_EQ(snapshot.subscriptions.size(), 1u);
    const auto& a = snapshot.subscriptions[0];
    EXPECT_EQ(a.feedURL, "https://videos.example/a");
    // 11:00 at offset +02:00 is 09:00 UTC, the same instant the rich snapshot uses.
    EXPECT_EQ(a.lastCheckedAt, sys_days(2024y / 5 / 1) + hours(9));
    // The file has no knownItemOrder key, so the order falls back to that of knownItemIDs: k2
    // before k1, as listed.
    EXPECT_EQ(a.knownItemOrder(), (std::vector<std::string>{"k2", "k1"}));
}

// Every damaged or invalid file is refused with its own error and stays
// exactly as it was.
TEST(SubscriptionStoreTest, RefusesADamagedFileAndKeepsIt) {
    // The conversion to Json goes through the snapshot's own serialisation, so the damaged
    // variants start from what the store would accept.
    Json valid = richSnapshot();
    const std::string good = valid.dump(2);
    Json many = Json{{"version", 1}, {"subscriptions", Json::array()}};
    // One more than the limit of 64. The ids s0 to s64 are all different, so the count is the rule
    // that is broken, not the duplicate check.
    for (int i = 0; i < 65; ++i) many["subscriptions"].push_back(subscription("s" + std::to_string(i)));
    // Two rules are broken at once: the second entry polls every 60 seconds, below the 900 second
    // minimum, and the third repeats the id of the first. The interval message is expected, which
    // shows that entries are checked one after another, not first for duplicates across the whole
    // list.
    Json secondInvalidThirdRepeats = Json{{"version", 1}, {"subscriptions", Json::array()}};
    secondInvalidThirdRepeats["subscriptions"].push_back(subscription("a"));
    MediaSubscription badInterval = subscription("b");
    badInterval.pollIntervalSeconds = 60;
    secondInvalidThirdRepeats["subscriptions"].push_back(badInterval);
    secondInvalidThirdRepeats["subscriptions"].push_back(subscription("a"));
    Json duplicate = Json{{"version", 1}, {"subscriptions", Json::array({subscription("a"), subscription("a")})}};
    // Each edit is made on a fresh copy, so a case carries only its own damage and "valid" stays
    // usable for the next.
    auto with = [&](const std::function<void(Json&)>& edit) {
        Json copy = valid;
        edit(copy);
        return copy.dump();
    };

    // Content that cannot be turned into a snapshot is "malformed"; content that parses but breaks
    // a rule gives an EngineError with a sentence for the user. The NUL case passes its length,
    // since a plain literal would end at the first NUL. The oversized case is all spaces, which is
    // not valid JSON either, so expecting tooLarge shows that the size limit takes precedence over
    // parsing.
    const struct {
        const char* what;
        std::string bytes;
        std::optional<SubscriptionStoreError::Case> storeError;  // else EngineError with `sentence`
        std::string sentence;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), SubscriptionStoreError::Case::malformed, ""},
        {"not JSON", "subscriptions: none", SubscriptionStoreError::Case::malformed, ""},
        {"empty", "", SubscriptionStoreError::Case::malformed, ""},
        {"not an object", "[]", SubscriptionStoreError::Case::malformed, ""},
        {"NUL bytes", std::string("\0\0\0", 3), SubscriptionStoreError::Case::malformed, ""},
        {"no version", with([](Json& j) { j.erase("version"); }), SubscriptionStoreError::Case::malformed, ""},
        {"subscriptions not a list", with([](Json& j) { j["subscriptions"] = Json::object(); }),
         SubscriptionStoreError::Case::malformed, ""},
        {"a required key missing", with([](Json& j) { j["subscriptions"][0].erase("feedURL"); }),
         SubscriptionStoreError::Case::malformed, ""},
        {"a wrong type", with([](Json& j) { j["subscriptions"][1]["bytesDownloaded"] = "0"; }),
         SubscriptionStoreError::Case::malformed, ""},
        {"fractional seconds",
         with([](Json& j) { j["subscriptions"][0]["lastCheckedAt"] = "2024-05-01T09:00:00.5Z"; }),
         SubscriptionStoreError::Case::malformed, ""},
        {"version 2", with([](Json& j) { j["version"] = 2; }), std::nullopt, "Unsupported subscriptions file version."},
        {"global cap 0", with([](Json& j) { j["globalMaxTotalBytes"] = 0; }), std::nullopt,
         "Global subscription storage cap must be greater than zero."},
        {"65 subscriptions", many.dump(), std::nullopt, "Tavro supports up to 64 subscriptions."},
        {"duplicate ids", duplicate.dump(), std::nullopt, "Duplicate subscription identifier."},
        {"second invalid, third repeats the first", secondInvalidThirdRepeats.dump(), std::nullopt,
         "Choose a poll interval between 15 minutes and 7 days."},
        {"too large", std::string(SubscriptionLimits::maxFileBytes + 1, ' '), SubscriptionStoreError::Case::tooLarge,
         ""},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so the listing at the end shows only what this load left
        // behind.
        TempFolder support("tavro-subscriptions");
        const auto path = support / "subscriptions.json";
        writeFile(path, c.bytes);
        const SubscriptionStore store(path);
        if (c.storeError) {
            const auto error = thrownBy<SubscriptionStoreError>([&] { store.load(); });
            EXPECT_EQ(error.kind(), *c.storeError) << c.what << ": " << error.what();
            EXPECT_FALSE(error.userMessage().empty());
        } else {
            const auto error = thrownBy<EngineError>([&] { store.load(); });
            EXPECT_EQ(error.kind(), EngineError::Case::badManifest) << c.what;
            EXPECT_EQ(error.message(), c.sentence) << c.what;
        }
        // The bytes and the listing together show that a refused file is not rewritten, renamed or
        // copied aside, so its content can still be recovered.
        EXPECT_EQ(readFile(path), c.bytes) << c.what;
        EXPECT_EQ(support.entries(), std::vector<std::string>{"subscriptions.json"}) << c.what;
    }
}

TEST(SubscriptionStoreTest, AFileThatCannotBeReadIsReportedAndKept) {
    TempFolder support("tavro-subscriptions");
    // A folder under the file's name exists but cannot be read as a file. Unlike a missing file it
    // must not count as the empty snapshot, because a later save would then replace data that was
    // merely unreadable.
    std::filesystem::create_directory(support / "subscriptions.json");
    const auto error = thrownBy<SubscriptionStoreError>([&] { SubscriptionStore(support / "subscriptions.json").load(); });
    EXPECT_EQ(error.kind(), SubscriptionStoreError::Case::unreadable);
    EXPECT_EQ(error.posixCode(), EISDIR);
    EXPECT_EQ(error.code(), "unreadable");
    EXPECT_TRUE(std::filesystem::is_directory(support / "subscriptions.json"));
}

TEST(SubscriptionStoreTest, AFailedSaveKeepsTheOldFile) {
    TempFolder support("tavro-subscriptions");
    const auto path = support / "subscriptions.json";
    // The store takes its file system from outside, so the test can make a save fail on demand.
    // The first save must succeed, since it provides the old content that the later failures have
    // to preserve.
    auto fileSystem = std::make_shared<testkit::SwitchablePrivateFileSystem>();
    const SubscriptionStore store(path, fileSystem);
    const SubscriptionSnapshot original = richSnapshot();
    store.save(original);
    const std::string before = readFile(path);

    // An invalid snapshot is never written.
    SubscriptionSnapshot invalid = original;
    // One above the limit of 25 items per poll.
    invalid.subscriptions[1].maxItemsPerPoll = 26;
    const auto refused = thrownBy<EngineError>([&] { store.save(invalid); });
    EXPECT_EQ(refused.message(), "Choose between 1 and 25 items per poll.");
    invalid = original;
    invalid.globalMaxTotalBytes = 0;
    // The cap is optional: unset is valid, as the empty snapshot shows, but a set value of 0 is
    // refused.
    EXPECT_EQ(thrownBy<EngineError>([&] { store.save(invalid); }).message(),
              "Global subscription storage cap must be greater than zero.");

    // Text that is not UTF-8 cannot be written in the format.
    SubscriptionSnapshot unencodable = original;
    // The byte FF never occurs in UTF-8. Validation does not object to the text, so the error
    // comes from the encoding step and is a store error, not an EngineError.
    unencodable.subscriptions[0].lastError = "bad \xFF byte";
    EXPECT_EQ(thrownBy<SubscriptionStoreError>([&] { store.save(unencodable); }).kind(),
              SubscriptionStoreError::Case::unencodable);

    // The writer fails at its rename.
    fileSystem->failSaves = true;
    // The snapshot must be valid and different from the original. Otherwise the save would be
    // refused earlier, or a write that went through would leave the same bytes and go unnoticed.
    SubscriptionSnapshot changed = original;
    changed.subscriptions.pop_back();
    const auto failed = thrownBy<SubscriptionStoreError>([&] { store.save(changed); });
    EXPECT_EQ(failed.kind(), SubscriptionStoreError::Case::writeFailed);
    EXPECT_EQ(failed.posixCode(), EIO);
    // Compared once after all the attempts above, so it covers the refused snapshots as well as
    // the failed write.
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(support.entries(), std::vector<std::string>{"subscriptions.json"});
    EXPECT_EQ(store.load(), original);
}

TEST(SubscriptionStoreTest, AFileInPlaceOfTheFolderStopsTheSave) {
    TempFolder support("tavro-subscriptions");
    // A regular file where a folder is needed fails with ENOTDIR for every user, even root, which
    // a permission bit would not.
    writeFile(support / "state", "not a folder");
    const SubscriptionStore store(support / "state" / "subscriptions.json");
    const auto error = thrownBy<SubscriptionStoreError>([&] { store.save(richSnapshot()); });
    EXPECT_EQ(error.kind(), SubscriptionStoreError::Case::folderUnavailable);
    EXPECT_EQ(error.posixCode(), ENOTDIR);
    EXPECT_EQ(readFile(support / "state"), "not a folder");
}

// The messages show the order of the checks: version, then count, then each entry in turn with its
// id before its own fields. Where a snapshot breaks several rules, the expected message is that of
// the earliest check.
TEST(SubscriptionStoreTest, SnapshotValidationOrder) {
    SubscriptionSnapshot snapshot;
    EXPECT_NO_THROW(snapshot.validate());
    // Exactly the limit of 64, which is still accepted.
    for (int i = 0; i < 64; ++i) snapshot.subscriptions.push_back(subscription("s" + std::to_string(i)));
    EXPECT_NO_THROW(snapshot.validate());
    // The duplicate check of a subscription comes before its own rules.
    snapshot.subscriptions[5] = subscription("s1");
    // Entry 5 now repeats the id of entry 1 and also has an empty title; only the duplicate is
    // reported.
    snapshot.subscriptions[5].title = "";
    EXPECT_EQ(thrownBy<EngineError>([&] { snapshot.validate(); }).message(), "Duplicate subscription identifier.");
    // Feed links may repeat here.
    snapshot.subscriptions[5] = subscription("s5");
    snapshot.subscriptions[5].feedURL = snapshot.subscriptions[4].feedURL;
    EXPECT_NO_THROW(snapshot.validate());
    snapshot.subscriptions.push_back(subscription("s64"));
    EXPECT_EQ(thrownBy<EngineError>([&] { snapshot.validate(); }).message(), tooManySubscriptionsMessage());
    // The list still holds 65 entries here, so getting the version message shows that the version
    // is checked before the count.
    snapshot.version = 0;
    EXPECT_EQ(thrownBy<EngineError>([&] { snapshot.validate(); }).message(), "Unsupported subscriptions file version.");
}

}  // namespace
}  // namespace tavro
