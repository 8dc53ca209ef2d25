// The storage badge: every preflight status as its capsule, and the folder
// cache behind it, which asks the file system off the GUI thread (a probe
// that hangs like a dead network mount never holds up the window), asks
// once per folder while a lookup runs and keeps an answer for a short time.

#include "app/sheets/storage_badge.h"

#include <QTimer>

#include <condition_variable>

#include "app/model/folder_status_cache.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_visual_style.h"
#include "tests/app/sheets/review_sheet_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Status = DestinationPreflightStatus;
using Kind = DestinationStorageKind;
using Descriptor = DestinationStorageBadge::Descriptor;

// Shared by the four cases below whose status is not Ready; a Ready folder gets an icon for its
// kind of storage, or no capsule at all.
const QString kWarning = QStringLiteral("exclamationmark.triangle");

// A volume probe that hangs until released, as statfs on a dead NFS mount
// does, and counts its calls.
class HangingProbe {
public:
    // The call is counted before it blocks, so waitForCalls() can see a lookup that is still
    // hanging. Waiting on released_ gives the mutex up, which lets calls(), release() and further
    // probes get in meanwhile.
    std::optional<DestinationVolumeProbeResult> operator()(const std::string&) {
        std::unique_lock lock(mutex_);
        ++calls_;
        arrived_.notify_all();
        released_.wait(lock, [this] { return open_; });
        return DestinationVolumeProbeResult{true, true, std::string("/"), true, 1'000'000'000, "ext4"};
    }
    // open_ never goes back to false, so later probes answer at once and a second release()
    // changes nothing. Setting it under the mutex matters: a probe between testing open_ and going
    // to sleep would otherwise miss the wake-up.
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits for at least this many calls, because one lookup may probe several times. It gives up
    // after 60 s and returns false, so a lookup that never starts fails the test instead of
    // hanging it.
    bool waitForCalls(int count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 60s, [&] { return calls_ >= count; });
    }

private:
    // mutable because calls() is const and still has to lock; calls_ and open_ are touched only
    // with this mutex held.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable released_;
    int calls_ = 0;
    bool open_ = false;
};

TEST(StorageBadgeDescriptorTest, EveryStatusHasItsCapsule) {
    const std::string offlineMessage =
        "Destination volume 'NAS' is offline or disconnected. Mount the share and retry.";
    const std::string providerMessage = "Cloud storage folder for 'Dropbox' is unavailable. Open Dropbox and retry.";
    const std::string blocked = "Could not write to the download folder. Check its permissions.";
    const std::string space = "The destination folder does not have enough free space.";
    // An absent expectation means no capsule, as for a local folder. A network volume is named
    // after the last part of its path, with or without a trailing slash: /media/alice/NAS/ gives
    // NAS. The path / has no such part and falls back to "Network volume", while the help text
    // keeps the path exactly as given.
    const struct {
        Status status;
        std::optional<Descriptor> expected;
    } cases[] = {
        {{Status::Ready{Kind::local()}}, std::nullopt},
        {{Status::Ready{Kind::cloudSynced("Dropbox")}},
         Descriptor{QStringLiteral("Dropbox"), QStringLiteral("icloud"), StorageTint::accent,
                    QStringLiteral("Cloud drive destination: Dropbox"),
                    QStringLiteral("Downloads stage locally and copy to Dropbox when ready.")}},
        {{Status::Ready{Kind::networkVolume("/media/alice/NAS")}},
         Descriptor{QStringLiteral("NAS"), QStringLiteral("externaldrive.connected.to.line.below"), StorageTint::accent,
                    QStringLiteral("Network or external volume destination: NAS"),
                    QStringLiteral("Downloads stage locally and copy to /media/alice/NAS when ready.")}},
        {{Status::Ready{Kind::networkVolume("/media/alice/NAS/")}},
         Descriptor{QStringLiteral("NAS"), QStringLiteral("externaldrive.connected.to.line.below"), StorageTint::accent,
                    QStringLiteral("Network or external volume destination: NAS"),
                    QStringLiteral("Downloads stage locally and copy to /media/alice/NAS/ when ready.")}},
        {{Status::Ready{Kind::networkVolume("/")}},
         Descriptor{QStringLiteral("Network volume"), QStringLiteral("externaldrive.connected.to.line.below"),
                    StorageTint::accent, QStringLiteral("Network or external volume destination: Network volume"),
                    QStringLiteral("Downloads stage locally and copy to / when ready.")}},
        {{Status::Ready{Kind::networkVolume("")}},
         Descriptor{QStringLiteral("Network volume"), QStringLiteral("externaldrive.connected.to.line.below"),
                    StorageTint::accent, QStringLiteral("Network or external volume destination: Network volume"),
                    QStringLiteral("Downloads stage locally and copy to  when ready.")}},
        {{Status::Offline{"NAS", "/media/alice/NAS", offlineMessage}},
         Descriptor{QStringLiteral("Offline \u00B7 NAS"), kWarning, StorageTint::warning,
                    QStringLiteral("Destination volume NAS is offline"), QString::fromStdString(offlineMessage)}},
        {{Status::CloudProviderUnavailable{"Dropbox", providerMessage}},
         Descriptor{QStringLiteral("Dropbox unavailable"), kWarning, StorageTint::warning,
                    QStringLiteral("Dropbox folder is unavailable"), QString::fromStdString(providerMessage)}},
        {{Status::NotWritable{blocked}},
         Descriptor{QStringLiteral("Not writable"), kWarning, StorageTint::error,
                    QStringLiteral("Destination folder is not writable: ") + QString::fromStdString(blocked),
                    QString::fromStdString(blocked)}},
        {{Status::InsufficientSpace{10, 20, space}},
         Descriptor{QStringLiteral("Low space"), kWarning, StorageTint::warning, QString::fromStdString(space),
                    QString::fromStdString(space)}},
    };
    for (const auto& c : cases) {
        const auto got = DestinationStorageBadge::descriptor(c.status);
        // Stops the test when only one side has a capsule; past this check and the next line both
        // optionals hold a value and may be dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (c.expected ? c.expected->text.toStdString() : "none");
        if (!got) continue;
        EXPECT_EQ(got->text, c.expected->text);
        EXPECT_EQ(got->symbol, c.expected->symbol);
        EXPECT_EQ(got->tint, c.expected->tint) << got->text.toStdString();
        EXPECT_EQ(got->accessibilityLabel, c.expected->accessibilityLabel);
        EXPECT_EQ(got->help, c.expected->help);
    }
}

// The message carries a password in the user part of its URL and a token in the query. Both must
// be gone from the help text, which is built from that message.
TEST(StorageBadgeDescriptorTest, NamesFromOutsideAreRedactedBeforeTheyShow) {
    const Status status{Status::Offline{"nas", "/media/nas",
                                        "Could not read https://user:pw@example.com/v?token=abc&quality=hd"}};
    const auto got = DestinationStorageBadge::descriptor(status);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->help.contains(QStringLiteral("token=abc"))) << got->help.toStdString();
    EXPECT_FALSE(got->help.contains(QStringLiteral(":pw@"))) << got->help.toStdString();
}

class StorageBadgeTest : public testkit::ReviewModelFixture {};

TEST_F(StorageBadgeTest, AHangingVolumeProbeNeverHoldsUpTheWindowAndIsAskedOnce) {
    // Shared, because the lookup runs on another thread and may still be inside the probe when the
    // test's own variables go.
    auto hanging = std::make_shared<HangingProbe>();
    probe = [hanging](const std::string& folder) { return (*hanging)(folder); };
    // Released whatever the test's outcome, so no lookup outlives it.
    struct Release {
        std::shared_ptr<HangingProbe> probe;
        // Locals are destroyed in reverse order, so when an assertion fails early the cache goes
        // first, with its probe still hanging, and only then is the probe released. That works
        // only as long as the cache's destructor does not wait for a running lookup.
        ~Release() { probe->release(); }
    } release{hanging};
    // Time moves only through advance(), so the freshness limit can be tested to the millisecond
    // without sleeping.
    auto clock = std::make_shared<ManualMonotonicClock>();
    FolderStatusCache cache(detector(), clock);
    const std::string folder = (root.path() / "net" / "Movies").string();
    fs::create_directories(folder);

    // The GUI thread asks again and again while the probe hangs: every call
    // answers at once, and only one lookup runs.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(cache.status(folder), std::nullopt);
    // Makes sure the lookup is inside the probe before the 50 further questions; asked earlier,
    // they would prove nothing about a hanging volume.
    ASSERT_TRUE(hanging->waitForCalls(1));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(cache.status(folder), std::nullopt);
    // A status() that waited for the probe would not return at all, since release() comes later.
    // The bound catches calls that wait for a while and then give up.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_EQ(cache.runningLookups(), 1U);
    // The event loop keeps turning meanwhile.
    bool ticked = false;
    // A zero timer fires only from the event loop, so ticked shows that the loop runs while the
    // probe is blocked.
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(testkit::waitUntil([&] { return ticked; }));
    EXPECT_EQ(hanging->calls(), 1);

    // The mount answers: the answer arrives on the GUI thread and is kept.
    QString changed;
    // Connected before the release, so the signal cannot pass unseen.
    QObject::connect(&cache, &FolderStatusCache::statusChanged, [&](const QString& f) { changed = f; });
    hanging->release();
    ASSERT_TRUE(testkit::waitUntil([&] { return cache.known(folder).has_value(); }));
    EXPECT_EQ(changed, QString::fromStdString(folder));
    EXPECT_TRUE(cache.known(folder)->isReady());
    EXPECT_EQ(cache.runningLookups(), 0U);

    // Fresh for a while: no new lookup; stale afterwards: one more, and the
    // old answer is shown meanwhile. (One preflight may ask the volume more
    // than once.)
    const int answered = hanging->calls();
    // The clock has stood still since the answer came, so the answer is now 1 ms short of freshFor
    // and still counts as fresh. The 1 ms added further down brings it to exactly freshFor, which
    // already counts as stale.
    clock->advance(FolderStatusLimits::freshFor - 1ms);
    EXPECT_TRUE(cache.status(folder));
    // A lookup started by mistake would run on another thread; this gives it time to reach the
    // probe before the calls are compared.
    QTest::qWait(50);
    EXPECT_EQ(hanging->calls(), answered);
    clock->advance(1ms);
    EXPECT_TRUE(cache.status(folder));
    ASSERT_TRUE(hanging->waitForCalls(answered + 1));
}

TEST_F(StorageBadgeTest, AnAnswerThatArrivesAfterTheCacheIsGoneIsDropped) {
    auto hanging = std::make_shared<HangingProbe>();
    probe = [hanging](const std::string& folder) { return (*hanging)(folder); };
    {
        FolderStatusCache cache(detector());
        EXPECT_EQ(cache.status((root.path() / "gone").string()), std::nullopt);
        // The cache must go while its lookup is inside the probe; without this wait it could be
        // destroyed before the lookup had begun.
        ASSERT_TRUE(hanging->waitForCalls(1));
    }
    hanging->release();
    // The lookup posts to nothing; the event loop runs on without it.
    QTest::qWait(200);
}

TEST_F(StorageBadgeTest, TheBadgeFollowsTheFolderItDescribes) {
    AppModel& model = start();
    // Created so that the Dropbox case below is ready; the test makes no folder for NAS or
    // OneDrive, which are expected to be offline and unavailable.
    fs::create_directories(home() / "Dropbox");
    const fs::path file = root.path() / "a-file";
    // A plain file in the place of a parent folder: no folder can be made beneath it, which gives
    // the "Not writable" case.
    testkit::writeFile(file, "not a folder");

    DestinationStorageBadge badge(model);
    struct Case {
        fs::path folder;
        // Absent when the badge should be hidden; the tint of such a case is not compared.
        std::optional<QString> text;
        StorageTint tint;
    };
    const Case cases[] = {
        {root.path() / "plain", std::nullopt, StorageTint::accent},
        {home() / "Dropbox" / "Movies", QStringLiteral("Dropbox"), StorageTint::accent},
        {volumes() / "NAS" / "Movies", QStringLiteral("Offline \u00B7 NAS"), StorageTint::warning},
        {home() / "OneDrive" / "Movies", QStringLiteral("OneDrive unavailable"), StorageTint::warning},
        {file / "sub", QStringLiteral("Not writable"), StorageTint::error},
    };
    // One badge goes through all the folders in turn, so each case also shows that nothing of the
    // folder before it remains.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        badge.setFolder(c.folder.string());
        ASSERT_TRUE(testkit::waitUntil([&] { return model.folderStatus().known(c.folder.string()).has_value(); }));
        // Called directly once the model knows the answer, so the checks do not depend on when the
        // badge itself hears of it.
        badge.evaluate();
        if (!c.text) {
            EXPECT_EQ(badge.shown(), std::nullopt);
            EXPECT_EQ(badge.pill(), nullptr);
            EXPECT_TRUE(badge.isHidden());
            continue;
        }
        ASSERT_TRUE(badge.shown());
        ASSERT_NE(badge.pill(), nullptr);
        EXPECT_EQ(badge.pill()->text(), *c.text);
        EXPECT_EQ(badge.shown()->tint, c.tint);
        EXPECT_EQ(badge.pill()->tint(), storageTintColour(c.tint, badge.palette()));
        EXPECT_EQ(badge.pill()->toolTip(), badge.shown()->help);
        EXPECT_EQ(badge.pill()->accessibleName(), badge.shown()->accessibilityLabel);
    }
}

}  // namespace
}  // namespace tavro
