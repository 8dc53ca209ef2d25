/*
 * Decides whether a hello or business command may be decoded, throwing at the first rule it
 * breaks. Control runs from the public check through the protocol metadata, the command name and
 * the key allow-list to the flags that hold across commands, and ends in checkCommand, which picks
 * the value rules by type. The order matters: the name chooses the allow-list, and the desktop
 * flag settled on the way decides which job identifiers the last step accepts. The message is only
 * read and nothing is kept between calls. The move and identifier rules can also be applied to
 * values already decoded.
 */
#include "core/protocol/ipc_inbound_schema.h"

#include <set>

#include <nlohmann/json.hpp>

#include "core/model/capture_job.h"
#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/protocol/capture_job_schema.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_error.h"
#include "core/protocol/schema_rules.h"
#include "core/protocol/workspace_edit_schema.h"

namespace tavro {
namespace {

using Json = nlohmann::json;
using namespace SchemaRules;
namespace P = TavroIPCProtocol;

// "hello" and the 28 business commands.
constexpr std::array<std::string_view, 29> commandNames{
    "hello",          "listJobs",        "revealFolder",   "clearFinished",    "clearFailed",  "listWorkspace",
    "cancel",         "pause",           "resume",         "start",            "redownload",   "removeJob",
    "lookup",         "fileSize",        "collectionPreview", "recheckFolder", "setSpeed",     "openOutput",
    "startScheduled", "cancelWaiting",   "scheduleWaiting", "moveQueued",      "moveWaiting",  "applyJobReview",
    "reviewJobs",     "editWorkspace",   "probe",          "download",         "downloadLater",
};

// Commands that check refuses unless the message carries "desktopWorkspace" as true.
constexpr std::array<std::string_view, 4> desktopOnlyCommands{"listWorkspace", "editWorkspace", "recheckFolder",
                                                              "fileSize"};

// The keys of probe followed by three that only a real download may carry: "destination",
// "queueId" and "categoryId". Their mere presence also makes the message need the desktop flag.
constexpr std::array<std::string_view, 17> downloadKeys{
    "version",         "jobId",  "kind",          "pageUrl",           "pageTitle",   "source",
    "selection",       "speedPreset", "maxBytesPerSecond", "expectedBytes", "fileConnections", "output",
    "forceDownload",   "suggestedFilename", "destination", "queueId", "categoryId",
};
// Compares position by position, so a key added to or moved in the shared job list must be added
// or moved here too, or the build fails.
static_assert(std::equal(IPCInboundSchema::job.begin(), IPCInboundSchema::job.end(), downloadKeys.begin()));

constexpr std::array<std::string_view, 3> scopes{"saved", "controls", "library"};
constexpr std::array<std::string_view, 5> savedActions{"start", "cancel", "copyLinks", "moveFirst", "moveLast"};
constexpr std::array<std::string_view, 3> controlActions{"pause", "resume", "cancel"};
constexpr std::array<std::string_view, 3> libraryActions{"copyLinks", "saveRetries", "removeHistory"};

// Gives the keys a command admits beyond the common ones. The arrays are static because the result
// refers to them after the return. A command added to commandNames but not here falls through to
// the empty set, and any key of its own is then refused.
Names keysOf(std::string_view type) {
    static constexpr std::array<std::string_view, 2> hello{"clientName", "clientVersion"};
    static constexpr std::array<std::string_view, 1> jobId{"jobId"};
    static constexpr std::array<std::string_view, 1> urls{"urls"};
    static constexpr std::array<std::string_view, 1> url{"url"};
    static constexpr std::array<std::string_view, 1> folder{"folder"};
    static constexpr std::array<std::string_view, 2> setSpeed{"jobId", "speedPreset"};
    static constexpr std::array<std::string_view, 2> openOutput{"jobId", "mode"};
    static constexpr std::array<std::string_view, 2> scheduled{"jobId", "expectedScheduleId"};
    static constexpr std::array<std::string_view, 3> scheduleWaiting{"jobId", "scheduledStartAt",
                                                                     "expectedScheduleId"};
    static constexpr std::array<std::string_view, 3> move{"jobId", "beforeJobId", "expectedOrder"};
    static constexpr std::array<std::string_view, 2> applyJobReview{"reviewId", "jobIds"};
    static constexpr std::array<std::string_view, 3> reviewJobs{"scope", "action", "jobIds"};
    static constexpr std::array<std::string_view, 2> editWorkspace{"expectedRevision", "edit"};

    if (type == "hello") return hello;
    if (type == "cancel" || type == "pause" || type == "resume" || type == "start" || type == "redownload" ||
        type == "removeJob") {
        return jobId;
    }
    if (type == "lookup") return urls;
    if (type == "fileSize" || type == "collectionPreview") return url;
    if (type == "recheckFolder") return folder;
    if (type == "setSpeed") return setSpeed;
    if (type == "openOutput") return openOutput;
    if (type == "startScheduled" || type == "cancelWaiting") return scheduled;
    if (type == "scheduleWaiting") return scheduleWaiting;
    if (type == "moveQueued" || type == "moveWaiting") return move;
    if (type == "applyJobReview") return applyJobReview;
    if (type == "reviewJobs") return reviewJobs;
    if (type == "editWorkspace") return editWorkspace;
    if (type == "probe") return IPCInboundSchema::job;
    if (type == "download" || type == "downloadLater") return downloadKeys;
    return {};  // listJobs, revealFolder, clearFinished, clearFailed, listWorkspace
}

// Returns a reference into the message itself, so it is valid only while the message lives
// unchanged.
const std::string& commandType(const Json& message) {
    const Json* type = member(message, "type");
    if (type == nullptr) throw MessageError::missingField("type");
    if (!type->is_string()) refuse("type");
    const auto& name = type->get_ref<const std::string&>();
    // Length and control characters are tested before the lookup, so the name handed to the
    // unknown-type error is bounded and printable on one line.
    if (name.empty() || name.size() > P::maxTypeBytes || hasControl(name)) refuse("type");
    if (!containsName(commandNames, name)) throw MessageError::unknownType(name);
    return name;
}

// The allow-list admits this key for probe as well, so the narrower rule sits here: version 2, a
// download command and kind "file". A probe of kind "file" with a suggested name passes the
// allow-list and is refused at this step.
void checkSuggestedFilename(const Json& message, std::string_view type, std::int64_t version) {
    const Json* value = member(message, "suggestedFilename");
    if (value == nullptr) return;
    const Json* kind = member(message, "kind");
    // This runs before the capture job's own check, so "kind" may still be of any JSON type; a
    // number simply compares unequal to "file".
    const bool fileDownload =
        version == 2 && (type == "download" || type == "downloadLater") && kind != nullptr && *kind == "file";
    if (!fileDownload || !value->is_string()) refuse("suggestedFilename");
    const auto& name = value->get_ref<const std::string&>();
    // A leading dot is refused on top of the component rule, so ".profile" fails whatever
    // validComponent says of it.
    if (name.starts_with('.') || !validComponent(name, P::maxSuggestedFilenameBytes)) refuse("suggestedFilename");
}

// A string array whose entries each pass `entry`; refuses with `path` when
// the value is not such an array, has a size outside the bounds or names an
// entry twice.
template <class Entry>
std::vector<std::string> distinctStrings(const Json* value, std::string_view path, std::size_t minimum,
                                         std::size_t maximum, Entry entry) {
    // An absent value is refused too, so a caller with an optional array must test for presence
    // first, as checkReviewJobs does.
    if (value == nullptr || !value->is_array() || value->size() < minimum || value->size() > maximum) {
        refuse(std::string(path));
    }
    std::vector<std::string> out;
    // The views point at the strings inside the JSON value, which stay in place; views into `out`
    // could dangle when the vector grows.
    std::set<std::string_view> seen;
    for (const Json& element : *value) {
        if (!element.is_string()) refuse(std::string(path));
        const auto& text = element.get_ref<const std::string&>();
        if (!seen.insert(text).second) refuse(std::string(path));
        out.push_back(text);
    }
    // Entry rules run in a second pass, after every element is known to be a distinct string.
    for (const Json& element : *value) entry(&element, path);
    return out;
}

// The scheduled start or a null that clears it.
void checkScheduleWaiting(const Json& message) {
    // Both other keys must be present even when they are null: a null start clears the schedule,
    // while a missing key is refused as "scheduleWaiting".
    jobIdentifier(member(message, "jobId"), "jobId");
    const Json* startAt = member(message, "scheduledStartAt");
    const Json* expected = member(message, "expectedScheduleId");
    if (startAt == nullptr || expected == nullptr) refuse("scheduleWaiting");
    if (!startAt->is_null()) integer(startAt, "scheduledStartAt", 1, P::maxScheduledStartAt);
    if (!expected->is_null()) IPCInboundSchema::scheduleIdentifier(expected);
}

// Serves moveQueued and moveWaiting alike. It settles the JSON types and copies the values out,
// then leaves the rules between them to queuedMove. An absent "beforeJobId" and a null one both
// mean a move to the end.
void checkMove(const Json& message) {
    std::optional<std::string> before;
    if (const Json* value = member(message, "beforeJobId"); value != nullptr && !value->is_null()) {
        if (!value->is_string()) refuse("moveQueued");
        before = value->get<std::string>();
    }
    const Json* order = member(message, "expectedOrder");
    if (order == nullptr || !order->is_array()) refuse("moveQueued");
    std::vector<std::string> expectedOrder;
    for (const Json& element : *order) {
        if (!element.is_string()) refuse("moveQueued");
        expectedOrder.push_back(element.get<std::string>());
    }
    const std::string& jobId = jobIdentifier(member(message, "jobId"), "jobId");
    IPCInboundSchema::queuedMove(jobId, before, expectedOrder);
}

// The scope is checked first because it selects the allowed actions: "cancel" passes for "saved"
// and "controls" but is refused for "library".
void checkReviewJobs(const Json& message) {
    const std::string& scope = oneOf(member(message, "scope"), "scope", scopes);
    // oneOf has already limited the scope to three values, so the last branch can only be
    // "library".
    const Names actions = scope == "saved"      ? Names(savedActions)
                          : scope == "controls" ? Names(controlActions)
                                                : Names(libraryActions);
    oneOf(member(message, "action"), "action", actions);
    if (const Json* jobIds = member(message, "jobIds")) {
        // Library identifiers are accepted here without looking at the desktop flag, because check
        // has already refused a message with "jobIds" that lacks it. An empty array is allowed.
        if (scope != "library") refuse("jobIds");
        distinctStrings(jobIds, "jobIds", 0, P::maxReviewJobIds, libraryJobIdentifier);
    }
}

// Applies the value rules of one command. The keys present are already known to be allowed, so
// what remains is whether required ones are there and each value has the right form.
void checkCommand(const Json& message, std::string_view type, bool desktop) {
    // removeJob and applyJobReview accept library job identifiers only from a desktop message;
    // from other clients the plain job identifier rule holds.
    const auto libraryOrJob = [desktop](const Json* value, std::string_view path) {
        return desktop ? libraryJobIdentifier(value, path) : jobIdentifier(value, path);
    };

    if (type == "hello") {
        string(member(message, "clientName"), "clientName", P::maxClientFieldBytes, false, false);
        if (const Json* version = member(message, "clientVersion")) {
            string(version, "clientVersion", P::maxClientFieldBytes, false, false);
        }
    } else if (type == "cancel" || type == "pause" || type == "resume" || type == "start" || type == "redownload") {
        jobIdentifier(member(message, "jobId"), "jobId");
    } else if (type == "removeJob") {
        libraryOrJob(member(message, "jobId"), "jobId");
    } else if (type == "lookup") {
        const Json* urls = member(message, "urls");
        if (urls == nullptr || !urls->is_array() || urls->empty()) refuse("urls");
        // The count is bounded before any link is examined. A bad entry is then named by its
        // index, so a fault in the third link is reported as "urls[2]".
        if (urls->size() > P::maxLookupURLs) refuse("urls.count");
        for (std::size_t i = 0; i < urls->size(); ++i) {
            url(&(*urls)[i], "urls[" + std::to_string(i) + "]", false);
        }
    } else if (type == "fileSize") {
        const std::string& link = url(member(message, "url"), "url", false);
        // A valid link is not enough: it must also be one that the paste rules turn into a job of
        // kind file.
        const auto job = CaptureJob::fromPastedURL(link);
        if (!job || job->kind != MediaKind::file) refuse("url");
    } else if (type == "collectionPreview") {
        const std::string& link = url(member(message, "url"), "url", false);
        // Any fragment is refused, even an empty one after a final "#".
        if (link.find('#') != std::string::npos) refuse("url");
    } else if (type == "recheckFolder") {
        const std::string& folder = string(member(message, "folder"), "folder", P::maxFolderPathBytes, false, false);
        try {
            validateFolder(folder);
        } catch (const EngineError&) {
            // The engine's folder error becomes a schema error, so the client gets the offending
            // key as with other fields.
            refuse("folder");
        }
    } else if (type == "setSpeed") {
        jobIdentifier(member(message, "jobId"), "jobId");
        oneOf(member(message, "speedPreset"), "speedPreset", IPCInboundSchema::speeds);
    } else if (type == "openOutput") {
        jobIdentifier(member(message, "jobId"), "openOutput.jobId");
        const Json* mode = member(message, "mode");
        // No string test is needed, since a JSON value of another type is unequal to both words
        // and is refused.
        if (mode == nullptr || (*mode != "play" && *mode != "reveal")) refuse("openOutput.mode");
    } else if (type == "startScheduled") {
        jobIdentifier(member(message, "jobId"), "jobId");
        IPCInboundSchema::scheduleIdentifier(member(message, "expectedScheduleId"));
    } else if (type == "cancelWaiting") {
        jobIdentifier(member(message, "jobId"), "jobId");
        const Json* expected = member(message, "expectedScheduleId");
        // Null is accepted but absence is not, whereas startScheduled above needs an actual
        // identifier.
        if (expected == nullptr) refuse("expectedScheduleId");
        if (!expected->is_null()) IPCInboundSchema::scheduleIdentifier(expected);
    } else if (type == "scheduleWaiting") {
        checkScheduleWaiting(message);
    } else if (type == "moveQueued" || type == "moveWaiting") {
        checkMove(message);
    } else if (type == "applyJobReview") {
        jobIdentifier(member(message, "reviewId"), "reviewId");
        distinctStrings(member(message, "jobIds"), "jobIds", 1, P::maxReviewApplyJobIds, libraryOrJob);
    } else if (type == "reviewJobs") {
        checkReviewJobs(message);
    } else if (type == "editWorkspace") {
        workspaceUUID(member(message, "expectedRevision"), "expectedRevision");
        WorkspaceEditSchema::check(member(message, "edit"));
    } else if (type == "probe" || type == "download" || type == "downloadLater") {
        // The capture job's keys lie at the top level of the message, not in a nested object, so
        // the whole message is passed on.
        CaptureJobSchema::check(message);
    }
    // listJobs, revealFolder, clearFinished, clearFailed, listWorkspace: the
    // allow-list said everything.
}

}  // namespace

// An object is required first because the later steps look up members by key. Metadata and type
// come next, as the allow-list depends on the type and two later rules on the version.
void IPCInboundSchema::check(const Json& message) {
    if (!message.is_object()) throw IPCProtocolError::malformedJSON();
    const std::int64_t version = protocolMetadata(message).version;
    const std::string& type = commandType(message);
    // Runs before the command's values are examined, so a key that is not allowed is reported even
    // when a value is wrong as well.
    only(message, common, type, keysOf(type));
    checkSuggestedFilename(message, type, version);
    if (const Json* rows = member(message, "scheduledRows")) boolean(rows, "scheduledRows");

    bool desktop = false;
    if (const Json* flag = member(message, "desktopWorkspace")) {
        // In version 1 the key is refused even when it is false.
        if (!flag->is_boolean() || version != 2) refuse("desktopWorkspace");
        desktop = flag->get<bool>();
        // Only a true flag clashes with "extensionId"; a message with the flag false may carry
        // both.
        if (desktop && member(message, "extensionId") != nullptr) refuse("desktopWorkspace");
    }
    // Whether this connection may ask for the desktop workspace at all is
    // the request server's decision; here a message that uses it must say so.
    const bool usesDesktop = containsName(desktopOnlyCommands, type) ||
                             (type == "reviewJobs" && member(message, "jobIds") != nullptr) ||
                             member(message, "destination") != nullptr || member(message, "queueId") != nullptr ||
                             member(message, "categoryId") != nullptr;
    // Presence counts, not value: a downloadLater with "queueId" null and no desktop flag is
    // refused here.
    if (usesDesktop && !desktop) refuse("desktopWorkspace");

    if (const Json* extension = member(message, "extensionId")) {
        identifier(extension, "extensionId", P::maxExtensionIdBytes);
    }
    checkCommand(message, type, desktop);
}

std::string IPCInboundSchema::scheduleIdentifier(const Json* value) {
    return workspaceUUID(value, "expectedScheduleId");
}

// For a value already decoded; an empty optional is refused in the same way as malformed text.
std::string IPCInboundSchema::scheduleIdentifier(const std::optional<std::string>& value) {
    if (!value || !isWorkspaceUUID(*value)) refuse("expectedScheduleId");
    return *value;
}

// Example: with the order a, b, c, moving c before a passes, while moving c before c or before d
// is refused, as is moving d at all.
void IPCInboundSchema::queuedMove(std::string_view jobId, const std::optional<std::string>& beforeJobId,
                                  const std::vector<std::string>& expectedOrder) {
    if (!isJobIdentifier(jobId)) refuse("jobId");
    if (beforeJobId && !isJobIdentifier(*beforeJobId)) refuse("beforeJobId");
    if (expectedOrder.empty() || expectedOrder.size() > P::maxQueuedOrderIDs) refuse("expectedOrder");
    // The size bound above is tested before this set is built. A set smaller than the list reveals
    // a duplicate, and the same set then answers whether both jobs are named.
    const std::set<std::string_view> distinct(expectedOrder.begin(), expectedOrder.end());
    if (distinct.size() != expectedOrder.size() || !distinct.contains(jobId)) refuse("expectedOrder");
    if (beforeJobId && (*beforeJobId == jobId || !distinct.contains(*beforeJobId))) refuse("expectedOrder");
    for (const auto& entry : expectedOrder) {
        if (!isJobIdentifier(entry)) refuse("expectedOrder");
    }
}

std::string IPCInboundSchema::jobIdentifier(const Json* value, std::string_view path) {
    // The qualifier is needed: inside this class the bare name would find this function again and
    // recurse without end.
    return SchemaRules::jobIdentifier(value, path);
}

std::string IPCInboundSchema::jobIdentifier(std::string_view value, std::string_view path) {
    if (!isJobIdentifier(value)) refuse(std::string(path));
    return std::string(value);
}

}  // namespace tavro
