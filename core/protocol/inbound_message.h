/*
 * Holds one decoded request as a variant with a separate struct for each request type, so a
 * request carries just its own fields. The variant's position doubles as the kind, which ties the
 * enum, the variant and the name table behind rawValue to one shared order. fromRawValue turns a
 * type text into a kind, and kind() reads it back from the stored alternative. The structs are
 * plain data that check nothing themselves, and equality compares the alternative first, then its
 * fields.
 */
#pragma once
// One request of the local protocol, named by its "type". The request server
// decodes every business request into this, and the job queue decodes a
// saved, held request again to check it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/capture_job.h"
#include "core/model/download_workspace_edit.h"
#include "core/model/speed_preset.h"
#include "core/util/raw_value.h"

namespace tavro {

// Play the finished file, or show it in the file manager.
enum class OpenOutputMode { play, reveal };

std::string_view rawValue(OpenOutputMode mode);
// An unknown name gives nullopt rather than an error, so the caller decides how to refuse it.
// Matching is exact, including case.
template <>
std::optional<OpenOutputMode> fromRawValue<OpenOutputMode>(std::string_view raw);

struct InboundMessage {
    // The "type" of each request; the order is the order of `Value`.
    enum class Kind {
        editWorkspace,
        reviewJobs,
        fileSize,
        recheckFolder,
        applyJobReview,
        moveWaiting,
        collectionPreview,
        probe,
        download,
        downloadLater,
        start,
        scheduleWaiting,
        startScheduled,
        cancelWaiting,
        moveQueued,
        cancel,
        pause,
        resume,
        listJobs,
        lookup,
        setSpeed,
        redownload,
        removeJob,
        openOutput,
        listWorkspace,
        revealFolder,
        clearFinished,
        clearFailed,
    };
    // Sizes the name table as well as the check on Value, so adding a request means changing this
    // number, the enum, the variant and the table together.
    static constexpr std::size_t kindCount = 28;

    struct EditWorkspace {
        DownloadWorkspaceEdit edit;
        std::string expectedRevision;
        bool operator==(const EditWorkspace&) const = default;
    };
    struct ReviewJobs {
        std::string scope;
        std::string action;
        // Absent and an empty list are different values here and compare unequal.
        std::optional<std::vector<std::string>> jobIds;
        bool operator==(const ReviewJobs&) const = default;
    };
    struct FileSize {
        std::string url;
        bool operator==(const FileSize&) const = default;
    };
    struct RecheckFolder {
        std::string folder;
        bool operator==(const RecheckFolder&) const = default;
    };
    struct ApplyJobReview {
        std::string reviewId;
        std::vector<std::string> jobIds;
        bool operator==(const ApplyJobReview&) const = default;
    };
    struct MoveWaiting {
        std::string jobId;
        std::optional<std::string> beforeJobId;
        // A vector compares element by element, so the same identifiers in another order make an
        // unequal request.
        std::vector<std::string> expectedOrder;
        bool operator==(const MoveWaiting&) const = default;
    };
    struct CollectionPreview {
        std::string url;
        bool operator==(const CollectionPreview&) const = default;
    };
    // Shares its single field with Download and DownloadLater; the alternative chosen, not the
    // job, tells the three requests apart.
    struct Probe {
        CaptureJob job;
        bool operator==(const Probe&) const = default;
    };
    struct Download {
        CaptureJob job;
        bool operator==(const Download&) const = default;
    };
    struct DownloadLater {
        CaptureJob job;
        bool operator==(const DownloadLater&) const = default;
    };
    // Start, Cancel, Pause, Resume, Redownload and RemoveJob have the same shape but must stay
    // distinct types. With one type repeated, the variant could no longer be built or read by
    // type.
    struct Start {
        std::string jobId;
        bool operator==(const Start&) const = default;
    };
    struct ScheduleWaiting {
        std::string jobId;
        std::optional<std::int64_t> scheduledStartAt;  // absent clears the schedule
        std::optional<std::string> expectedScheduleId;
        bool operator==(const ScheduleWaiting&) const = default;
    };
    struct StartScheduled {
        std::string jobId;
        // Required here, while ScheduleWaiting and CancelWaiting can leave it absent.
        std::string expectedScheduleId;
        bool operator==(const StartScheduled&) const = default;
    };
    struct CancelWaiting {
        std::string jobId;
        std::optional<std::string> expectedScheduleId;
        bool operator==(const CancelWaiting&) const = default;
    };
    struct MoveQueued {
        std::string jobId;
        std::optional<std::string> beforeJobId;
        std::vector<std::string> expectedOrder;
        bool operator==(const MoveQueued&) const = default;
    };
    struct Cancel {
        std::string jobId;
        bool operator==(const Cancel&) const = default;
    };
    struct Pause {
        std::string jobId;
        bool operator==(const Pause&) const = default;
    };
    struct Resume {
        std::string jobId;
        bool operator==(const Resume&) const = default;
    };
    struct ListJobs {
        std::optional<std::string> extensionId;
        bool operator==(const ListJobs&) const = default;
    };
    struct Lookup {
        std::vector<std::string> urls;
        bool operator==(const Lookup&) const = default;
    };
    struct SetSpeed {
        std::string jobId;
        // The initializer gives a default-built request a definite preset rather than an
        // indeterminate enum value.
        SpeedPreset speedPreset = SpeedPreset::useDefault;
        bool operator==(const SetSpeed&) const = default;
    };
    struct Redownload {
        std::string jobId;
        bool operator==(const Redownload&) const = default;
    };
    struct RemoveJob {
        std::string jobId;
        bool operator==(const RemoveJob&) const = default;
    };
    struct OpenOutput {
        std::string jobId;
        OpenOutputMode mode = OpenOutputMode::play;
        bool operator==(const OpenOutput&) const = default;
    };
    // Carries no fields, so its presence in the variant is the whole request and two of them are
    // equal.
    struct ListWorkspace {
        bool operator==(const ListWorkspace&) const = default;
    };
    struct RevealFolder {
        bool operator==(const RevealFolder&) const = default;
    };
    struct ClearFinished {
        bool operator==(const ClearFinished&) const = default;
    };
    struct ClearFailed {
        bool operator==(const ClearFailed&) const = default;
    };

    using Value = std::variant<EditWorkspace, ReviewJobs, FileSize, RecheckFolder, ApplyJobReview, MoveWaiting,
                               CollectionPreview, Probe, Download, DownloadLater, Start, ScheduleWaiting,
                               StartScheduled, CancelWaiting, MoveQueued, Cancel, Pause, Resume, ListJobs, Lookup,
                               SetSpeed, Redownload, RemoveJob, OpenOutput, ListWorkspace, RevealFolder,
                               ClearFinished, ClearFailed>;
    // Checks the count alone. Swapping two alternatives still compiles and makes kind() report the
    // wrong request, so compare the order with Kind by hand.
    static_assert(std::variant_size_v<Value> == kindCount);

    Value value;

    // The index is used as the enum number: Probe is the eighth alternative, index 7, and
    // Kind::probe is also 7.
    Kind kind() const { return static_cast<Kind>(value.index()); }
    // False for the eight requests that only read: fileSize, collectionPreview,
    // probe, listJobs, lookup, openOutput, listWorkspace and revealFolder.
    bool mutatesJobs() const;

    bool operator==(const InboundMessage&) const = default;
};

std::string_view rawValue(InboundMessage::Kind kind);
template <>
std::optional<InboundMessage::Kind> fromRawValue<InboundMessage::Kind>(std::string_view raw);

}  // namespace tavro
