/*
 * Translates request kinds and output modes to and from their wire names and sorts requests into
 * reading and changing ones. One table serves both directions for kinds, with the enum's number as
 * its index.
 */
#include "core/protocol/inbound_message.h"

#include <array>

namespace tavro {
namespace {

// Names must stand in the order of Kind. A surplus name does not compile, but a forgotten one
// leaves an empty view at the end, which the reverse lookup would then match to empty text.
constexpr std::array<std::string_view, InboundMessage::kindCount> kindNames = {
    "editWorkspace", "reviewJobs",    "fileSize",     "recheckFolder",   "applyJobReview", "moveWaiting",
    "collectionPreview", "probe",     "download",     "downloadLater",   "start",          "scheduleWaiting",
    "startScheduled", "cancelWaiting", "moveQueued",  "cancel",          "pause",          "resume",
    "listJobs",      "lookup",        "setSpeed",     "redownload",      "removeJob",      "openOutput",
    "listWorkspace", "revealFolder",  "clearFinished", "clearFailed",
};

}  // namespace

std::string_view rawValue(OpenOutputMode mode) { return mode == OpenOutputMode::play ? "play" : "reveal"; }

template <>
std::optional<OpenOutputMode> fromRawValue<OpenOutputMode>(std::string_view raw) {
    if (raw == "play") return OpenOutputMode::play;
    if (raw == "reveal") return OpenOutputMode::reveal;
    return std::nullopt;
}

std::string_view rawValue(InboundMessage::Kind kind) { return kindNames.at(static_cast<std::size_t>(kind)); }

template <>
std::optional<InboundMessage::Kind> fromRawValue<InboundMessage::Kind>(std::string_view raw) {
    for (std::size_t i = 0; i < kindNames.size(); ++i) {
        if (kindNames[i] == raw) return static_cast<InboundMessage::Kind>(i);
    }
    return std::nullopt;
}

bool InboundMessage::mutatesJobs() const {
    switch (kind()) {
    case Kind::fileSize:
    case Kind::collectionPreview:
    case Kind::probe:
    case Kind::listJobs:
    case Kind::lookup:
    case Kind::openOutput:
    case Kind::listWorkspace:
    case Kind::revealFolder:
        return false;
    // A kind added without its own case counts as changing jobs.
    default:
        return true;
    }
}

}  // namespace tavro
