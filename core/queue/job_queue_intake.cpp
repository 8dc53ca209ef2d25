// The queue's intake of channels and playlists: previews of their items,
// the folder a subscription's storage test measures, whether a feed item is
// already known, and the admission of a check's new items.

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "core/model/download_destination_rules.h"
#include "core/model/library_key.h"
#include "core/model/media_archive.h"
#include "core/model/media_output_options.h"
#include "core/queue/job_queue.h"
#include "core/queue/library_key_index.h"
#include "core/queue/queue_files.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/queue_workspace.h"
#include "core/queue/subscription_intake.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

EngineError refusal(std::string_view sentence) { return EngineError::badManifest(std::string(sentence)); }

// A preview the queue turns away before the engine is asked.
EngineError refusalOf(std::string_view sentence) { return EngineError::unsupported(std::string(sentence)); }

// The caps of every admission: a subscription's items count against the same
// unfinished and tracked rows as a download from a browser.
std::optional<EngineError> capacityRefusal(const QueueState& state, const IPCDownloadLimits& limits) {
    std::int64_t unfinished = 0;
    for (const auto& row : state.rows.list()) {
        if (isUnfinished(row->state())) ++unfinished;
    }
    if (unfinished >= limits.maxUnfinishedJobs) return refusal(QueueMessages::tooManyUnfinished);
    if (static_cast<std::int64_t>(state.rows.size()) >= limits.maxTrackedJobs) return refusal(QueueMessages::libraryFull);
    return std::nullopt;
}

// The item's job must carry download settings that admission and the engine
// accept, checked in the order the settings are applied.
std::optional<EngineError> settingsRefusal(const CaptureJob& job) {
    try {
        if (job.output) validate(*job.output, job.kind);
        if (job.destination && job.destination->folder) validateFolder(*job.destination->folder);
    } catch (const EngineError& error) {
        return error;
    } catch (const std::exception&) {
        return refusal(SubscriptionIntakeMessages::invalidDownloadSettings);
    }
    if (job.destination && job.destination->filename) {
        const std::string& name = *job.destination->filename;
        if (name.starts_with('.') || !validComponent(name, DestinationLimits::maxComponentBytes)) {
            return refusal(DestinationMessages::filename);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<CollectionItem> JobQueue::collectionPreview(std::string_view text, std::stop_token token) {
    auto state = lock();
    if (state->collectionRunning) throw refusalOf(SubscriptionIntakeMessages::collectionBusy);
    // Empty text is no link at all, though it reads as an empty reference.
    const auto url = text.empty() ? std::nullopt : Url::parse(text);
    if (!url) throw refusalOf(SubscriptionIntakeMessages::collectionBusy);
    state->collectionRunning = true;
    struct ClearRunning {
        Locked& state;
        // Runs with the lock held again, whether the engine answered or threw.
        ~ClearRunning() { state->collectionRunning = false; }
    } clear{state};
    return state.unlocked([&] { return engine_.collectionPreview(*url, std::move(token)); });
}

std::vector<CollectionItem> JobQueue::fetchCollectionPreview(const Url& url, std::stop_token token) const {
    return engine_.collectionPreview(url, std::move(token));
}

fs::path JobQueue::destinationDirectoryForSubscription(const std::optional<std::string>& categoryId,
                                                       const std::optional<DownloadDestination>& destination) const {
    return effectiveFolder(destination, categoryId);
}

bool JobQueue::isItemKnownOrArchived(const std::string& url, const Selection& selection,
                                     const std::optional<MediaOutput>& output,
                                     const std::optional<std::string>& categoryId,
                                     const std::optional<DownloadDestination>& destination) const {
    std::optional<LibraryKeyIndex> library;
    auto state = lock();
    return isItemKnownOrArchived(state, library, url, selection, output, categoryId, destination);
}

bool JobQueue::isItemKnownOrArchived(Locked& state, std::optional<LibraryKeyIndex>& library, const std::string& url,
                                     const Selection& selection, const std::optional<MediaOutput>& output,
                                     const std::optional<std::string>& categoryId,
                                     const std::optional<DownloadDestination>& destination) const {
    // Keying every row takes microseconds a row: a large library is keyed
    // once, with the lock released so downloads go on reporting progress,
    // and then followed by the rows that changed.
    if (!library) {
        JobRowList picture = state->rows.list();
        state.unlocked([&] { library.emplace(std::move(picture)); });
    }
    library->follow(state->rows.list());
    if (library->holds(Completeness::libraryKey(url))) return true;
    if (!state->persistURL) return false;

    auto capture = CaptureJob::fromPastedURL(url);
    if (!capture) return false;
    capture->selection = selection;
    capture->output = output;
    capture->categoryId = categoryId;
    capture->destination = destination;
    // The archive keys the capture that admission admitted and recorded,
    // with the download preferences of that day applied (a height ceiling
    // changes its quality choice): the item is tested as it would be
    // admitted now and as it stands, each pinned to its folder and not.
    const CaptureJob applied = state->preferences.applying(*capture);
    const fs::path folder =
        tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory, destination, categoryId);
    const bool pinned = destination || categoryId;
    std::vector<CaptureJob> forms;
    for (const CaptureJob* form : {&applied, static_cast<const CaptureJob*>(&*capture)}) {
        if (pinned) forms.push_back(archiveCapture(*form, folder));
        forms.push_back(*form);
    }
    const fs::path archiveFile = archiveFilePath(*state->persistURL);
    // Reading the archive and hashing the files it names can take long.
    return state.unlocked([&] {
        const ArchiveTurn turn(archiveGate_);
        const MediaArchive archive{archiveFile, archiveCache_};
        return std::any_of(forms.begin(), forms.end(), [&](const CaptureJob& form) {
            return archive.verifiedOutput(form, digestCache_.get()).has_value() ||
                   archive.missingOriginal(form, folder);
        });
    });
}

SubscriptionEnqueueResult JobQueue::enqueueSubscriptionItems(const std::vector<CollectionItem>& items,
                                                             const MediaSubscription& subscription,
                                                             IPCDownloadLimits limits) {
    SubscriptionEnqueueResult result;
    try {
        subscription.validate();
    } catch (const EngineError& error) {
        result.rejectedError = error;
        return result;
    } catch (const std::exception&) {
        result.rejectedError = refusal(SubscriptionIntakeMessages::invalidConfiguration);
        return result;
    }

    std::optional<LibraryKeyIndex> library;
    auto state = lock();
    if (subscription.categoryId && !state->workspaceDefinitions.category(subscription.categoryId)) {
        result.rejectedError = refusal(SubscriptionIntakeMessages::categoryChanged);
        return result;
    }

    std::set<std::string> seenKeys;
    std::set<std::string> seenItemIds;
    for (const auto& item : items) {
        if (static_cast<std::int64_t>(result.enqueuedItemIDs.size()) >= subscription.maxItemsPerPoll) break;
        const std::string key = Completeness::libraryKey(item.url);
        const std::string itemId = subscriptionItemId(item);
        const bool known = subscription.knowsItem(itemId) || subscription.knowsItem(key) ||
                           !seenKeys.insert(key).second || !seenItemIds.insert(itemId).second ||
                           isItemKnownOrArchived(state, library, item.url, subscription.selection,
                                                 subscription.output, subscription.categoryId,
                                                 subscription.destination);
        if (known) {
            ++result.skippedDuplicateCount;
            continue;
        }

        auto job = CaptureJob::fromPastedURL(item.url);
        if (!job) {
            result.rejectedError = refusal(SubscriptionIntakeMessages::invalidItemURL);
            break;
        }
        job->jobId = subscriptionJobId(subscription.id);
        if (const std::string title = text::trimmed(item.title); !title.empty()) {
            job->pageTitle = text::graphemePrefix(title, SubscriptionIntakeLimits::maxTitleCharacters);
        }
        job->selection = subscription.selection;
        job->output = subscription.output;
        job->categoryId = subscription.categoryId;
        job->destination = subscription.destination;

        if (auto error = settingsRefusal(*job)) {
            result.rejectedError = std::move(error);
            break;
        }
        if (auto full = capacityRefusal(*state, limits)) {
            result.rejectedError = std::move(full);
            break;
        }
        if (auto refused = admit(state, *job)) {
            result.rejectedError = std::move(refused);
            break;
        }
        result.enqueuedItemIDs.push_back(itemId);
        result.enqueuedJobIDs[itemId] = job->jobId;
    }
    return result;
}

}  // namespace tavro
