// The subscription editor's fields turned into the record a save sends:
// the output and quality rules, the destination, the cap, the carried-over
// history and the storage-limit error.

#include "app/sheets/subscription_draft.h"

#include <gtest/gtest.h>

#include "core/model/subscription_limits.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// The cap is 4,294,967 bytes more than 5 × 1,073,741,824, so the editor shows it as "5" although
// that text does not give the same bytes back. The round-trip test depends on this difference.
MediaSubscription stored() {
    MediaSubscription s;
    s.id = "stored";
    s.title = "Show";
    s.feedURL = "https://feeds.example/show.xml";
    s.pollIntervalSeconds = 86400;
    s.selection = Selection{Selection::Mode::heightLimit, 720, std::nullopt};
    s.output = MediaOutput{MediaOutput::Audio::mp3, "de", MediaOutput::Subtitle::srt, true};
    s.maxItemsPerPoll = 7;
    s.maxTotalBytes = 5'373'004'087;
    s.setKnownItemIDs({"a", "b"});
    s.bytesDownloaded = 1234;
    s.lastCheckedAt = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000));
    return s;
}

// Builds a record that is expected to succeed. On a refusal it reports the error and returns an
// empty record, so the caller's comparisons fail normally instead of reading an absent value.
MediaSubscription build(const SubscriptionDraft& draft, const std::optional<MediaSubscription>& base = std::nullopt,
                        const std::optional<ShownCap>& shown = std::nullopt) {
    const DraftBuild built = buildSubscription(draft, base, "NEW-ID", shown);
    EXPECT_TRUE(built.subscription) << built.error;
    return built.subscription.value_or(MediaSubscription{});
}

TEST(SubscriptionDraftTest, OutputAndQualityBecomeTheSelectionAndOutputOfTheRecord) {
    SubscriptionDraft draft;
    draft.title = "  Show \n";
    draft.feedURL = " https://feeds.example/show.xml ";

    // An audio format overrides the picked quality: the 720 limit set next is dropped and the
    // selection becomes best.
    draft.audioChoice = "mp3";
    draft.quality = QualityChoice::upTo(720);
    MediaSubscription s = build(draft);
    EXPECT_EQ(s.id, "NEW-ID");
    EXPECT_EQ(s.title, "Show");
    EXPECT_EQ(s.feedURL, "https://feeds.example/show.xml");
    EXPECT_EQ(s.selection, (Selection{Selection::Mode::best, std::nullopt, std::nullopt}));
    EXPECT_EQ(s.output, (MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false}));

    draft.audioChoice = "video";
    draft.quality = QualityChoice::upTo(1080);
    draft.subtitleLanguage = " en ";
    draft.subtitleFormat = MediaOutput::Subtitle::srt;
    s = build(draft);
    EXPECT_EQ(s.selection, (Selection{Selection::Mode::heightLimit, 1080, std::nullopt}));
    EXPECT_EQ(s.output, (MediaOutput{std::nullopt, "en", MediaOutput::Subtitle::srt, false}));
    draft.subtitleLanguage = "  ";
    // A blank language drops the subtitle format too, although srt is still set in the draft. With
    // video chosen nothing is left to record, so there is no output at all.
    EXPECT_EQ(build(draft).output, std::nullopt);

    draft.audioChoice = "original";
    EXPECT_EQ(build(draft).output, (MediaOutput{MediaOutput::Audio::original, std::nullopt, std::nullopt, false}));
    draft.audioChoice = "video";
    draft.quality = QualityChoice::audioOnly();
    EXPECT_EQ(build(draft).selection.mode, Selection::Mode::audioOnly);
}

TEST(SubscriptionDraftTest, TheDestinationAndTheCapAreSavedOnlyWhenSet) {
    SubscriptionDraft draft;
    EXPECT_EQ(build(draft).destination, std::nullopt);
    // One field that differs from the default is enough for the whole destination to be saved.
    draft.destination.collision = DownloadDestination::Collision::fail;
    EXPECT_EQ(build(draft).destination, draft.destination);

    EXPECT_EQ(build(draft).maxTotalBytes, std::nullopt);
    draft.maxTotalGBText = "1.5";
    // A GB here is 1,073,741,824 bytes, and 1.5 of them make 1,610,612,736.
    EXPECT_EQ(build(draft).maxTotalBytes, 1'610'612'736);
    // 1e10 is a finite positive number, but that many GB come to about 1.07e19 bytes, more than a
    // signed 64-bit integer holds (about 9.22e18).
    for (const char* text : {"0", "-2", "abc", "1.5 GB", "inf", "nan", "1e10"}) {
        draft.maxTotalGBText = text;
        const DraftBuild refused = buildSubscription(draft, std::nullopt, "NEW-ID", std::nullopt);
        EXPECT_FALSE(refused.subscription) << text;
        EXPECT_EQ(refused.error, SubscriptionDraftMessages::capText) << text;
    }
    // Rounds to nothing: the core's rule refuses it, not the editor's.
    draft.maxTotalGBText = "0.0000000001";
    // 1e-10 GB is about 0.107 bytes, which is stored as 0.
    EXPECT_EQ(build(draft).maxTotalBytes, 0);
}

TEST(SubscriptionDraftTest, AStoredSubscriptionLoadsAndSavesBackUnchanged) {
    const MediaSubscription original = stored();
    const SubscriptionDraft draft = SubscriptionDraft::of(original);
    EXPECT_EQ(draft.quality, QualityChoice::upTo(720));
    EXPECT_EQ(draft.audioChoice, "mp3");
    EXPECT_EQ(draft.subtitleLanguage, "de");
    EXPECT_EQ(draft.maxTotalGBText, "5");

    // The shown cap lets buildSubscription() see that the text is still the one it was loaded
    // with. Read afresh, "5" would become 5,368,709,120. The base supplies the ID and history, so
    // "NEW-ID" goes unused.
    MediaSubscription saved = build(draft, original, SubscriptionDraft::shownCap(original));
    EXPECT_EQ(saved.id, "stored");
    EXPECT_EQ(saved.knownItemIDs(), original.knownItemIDs());
    EXPECT_EQ(saved.bytesDownloaded, 1234);
    EXPECT_EQ(saved.lastCheckedAt, original.lastCheckedAt);
    // The untouched cap keeps its exact bytes rather than 5 GB.
    EXPECT_EQ(saved.maxTotalBytes, 5'373'004'087);
}

TEST(SubscriptionDraftTest, OnlyAnEnabledSaveClearsTheStorageLimitError) {
    MediaSubscription paused = stored();
    paused.enabled = false;
    paused.lastError = std::string(SubscriptionLimits::storageQuotaReachedMessage);
    SubscriptionDraft draft = SubscriptionDraft::of(paused);
    EXPECT_EQ(build(draft, paused).lastError, paused.lastError);
    draft.enabled = true;
    EXPECT_EQ(build(draft, paused).lastError, std::nullopt);

    // The draft is still enabled from the step above, so what keeps this error is its text: it is
    // not the storage-limit message.
    paused.lastError = "The feed could not be read.";
    EXPECT_EQ(build(draft, paused).lastError, paused.lastError);
}

}  // namespace
}  // namespace tavro
