/*
 * Serialises an OutboundMessage to the JSON text that clients receive.
 * MessageCodec::encodeOutbound converts the message through to_json, which asks type() for the
 * wire name and then visits the variant to add the fields of the alternative it holds. Two tables
 * tie enum and variant positions to names, so their order must follow the declarations in the
 * header. The conversion keeps no state between calls.
 */
#include "core/protocol/outbound_message.h"

#include <array>

#include "core/protocol/message_codec.h"
#include "core/util/json_fields.h"
#include "core/util/overloaded.h"

namespace tavro {
namespace {

// Indexed by the enum's numeric value, so the order must match Disposition: resumed is 2 and gives
// "resumed". The first entry differs from its enumerator, newJob.
constexpr std::array<std::string_view, 4> dispositionNames = {"new", "reused", "resumed", "retried"};

// Indexed by the position of the alternative in OutboundMessage::Value. Jobs is 11 and
// DownloadResult is 12, hence "jobs" twice. An alternative inserted in the middle needs its name
// at the same place, or the later messages go out under the wrong type.
constexpr std::array<std::string_view, 13> typeNames = {
    "workspace", "jobReview", "jobReviewOutcome", "fileSizeResult", "folderRecheckResult",
    "cancelWaitingResult", "collectionResult", "probeResult", "progress", "done", "error", "jobs", "jobs",
};

Json typed(std::string_view type) {
    Json j = Json::object();
    j["type"] = type;
    return j;
}

// A nested record's own keys at the top level, beside "type".
Json merged(std::string_view type, const Json& record) {
    Json j = typed(type);
    // Assignment overwrites, so a record with its own "type" key would replace the message's type.
    // The record must serialise to an object, since key() throws on array iterators.
    for (auto it = record.begin(); it != record.end(); ++it) j[it.key()] = it.value();
    return j;
}

Json jobList(const std::vector<JobSummary>& rows) {
    // Starting from an explicit array makes an empty list travel as [] and not as null.
    Json array = Json::array();
    for (const auto& row : rows) array.push_back(Json(row));
    return array;
}

}  // namespace

std::string_view rawValue(DownloadReceipt::Disposition disposition) {
    return dispositionNames.at(static_cast<std::size_t>(disposition));
}

// The inverse of rawValue: the position of the matching name is cast back to the enum, so "reused"
// at index 1 gives Disposition::reused. The match is exact, and "newJob" is unknown here because
// only "new" travels.
template <>
std::optional<DownloadReceipt::Disposition> fromRawValue<DownloadReceipt::Disposition>(std::string_view raw) {
    for (std::size_t i = 0; i < dispositionNames.size(); ++i) {
        if (dispositionNames[i] == raw) return static_cast<DownloadReceipt::Disposition>(i);
    }
    return std::nullopt;
}

// at() throws std::out_of_range when the variant has no name in the table, and also when it is
// valueless, whose index is variant_npos.
std::string_view OutboundMessage::type() const { return typeNames.at(value.index()); }

void to_json(nlohmann::json& j, const OutboundMessage& message) {
    using O = OutboundMessage;
    const std::string_view type = message.type();
    // std::visit needs a callable for every alternative and one common return type. A new
    // alternative therefore does not compile until it has a case here, and each case returns Json.
    j = std::visit(
        Overloaded{
            [&](const O::Workspace& m) {
                Json out = typed(type);
                out["workspace"] = m.workspace;
                return out;
            },
            [&](const O::JobReview& m) { return merged(type, Json(m.snapshot)); },
            [&](const O::JobReviewResult& m) { return merged(type, Json(m.outcome)); },
            [&](const O::FileSizeResult& m) {
                Json out = typed(type);
                // The test is for presence, not for zero: a known size of 0 is written as 0. The
                // key stays in the object either way.
                out["bytes"] = m.bytes ? Json(*m.bytes) : Json(nullptr);
                return out;
            },
            [&](const O::FolderRecheckResult& m) {
                Json out = typed(type);
                out["imported"] = m.imported;
                return out;
            },
            [&](const O::CancelWaitingResult& m) {
                Json out = typed(type);
                out["jobId"] = m.jobId;
                return out;
            },
            [&](const O::CollectionResult& m) {
                Json items = Json::array();
                for (const auto& item : m.items) {
                    // Each inner pair begins with a string, which makes the library build an
                    // object from the braces instead of nested arrays.
                    items.push_back(Json{{"id", item.id}, {"url", item.url}, {"title", item.title}});
                }
                Json out = typed(type);
                out["items"] = std::move(items);
                return out;
            },
            [&](const O::ProbeReply& m) {
                Json out = typed(type);
                out["jobId"] = m.jobId;
                out["formats"] = Json::array();
                for (const auto& format : m.formats) out["formats"].push_back(Json(format));
                // Unlike "formats", which is written as [] when empty, "subtitles" is left out
                // altogether when there are no tracks.
                if (!m.subtitles.empty()) {
                    out["subtitles"] = Json::array();
                    for (const auto& track : m.subtitles) out["subtitles"].push_back(Json(track));
                }
                return out;
            },
            [&](const O::Progress& m) {
                // The counters of the update are written beside "jobId", not in a nested object.
                Json out = typed(type);
                out["jobId"] = m.jobId;
                out["bytes"] = m.update.bytes;
                out["totalBytes"] = m.update.totalBytes;
                out["segmentsDone"] = m.update.segmentsDone;
                out["segmentsTotal"] = m.update.segmentsTotal;
                return out;
            },
            [&](const O::Done& m) {
                Json out = typed(type);
                out["jobId"] = m.jobId;
                out["path"] = m.path;
                return out;
            },
            [&](const O::Error& m) {
                Json out = typed(type);
                out["jobId"] = m.jobId;
                out["code"] = m.code;
                out["message"] = m.message;
                return out;
            },
            [&](const O::Jobs& m) {
                Json out = typed(type);
                out["jobs"] = jobList(m.jobs);
                return out;
            },
            [&](const O::DownloadResult& m) {
                Json out = typed(type);
                out["jobs"] = jobList(m.jobs);
                // The receipt sits under a key of its own, so "type" and "jobs" look the same as
                // in a plain job list. The disposition goes out by name, not by enum number.
                out["downloadReceipt"] = Json{
                    {"requestedJobId", m.receipt.requestedJobId},
                    {"jobId", m.receipt.jobId},
                    {"disposition", rawValue(m.receipt.disposition)},
                    {"state", rawValue(m.receipt.state)},
                };
                return out;
            },
        },
        message.value);
}

// An indent of -1 gives compact output, and line breaks inside strings are escaped, so the result
// is a single line. Non-ASCII text stays as UTF-8 because ensure_ascii is false.
std::string MessageCodec::encodeOutbound(const OutboundMessage& message) {
    // Text from tools and pages may hold broken UTF-8; it travels repaired
    // (U+FFFD) rather than failing the whole reply.
    return Json(message).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavro
