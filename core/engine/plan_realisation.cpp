#include "core/engine/plan_realisation.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/aes128_identity.h"
#include "core/engine/engine_requests.h"
#include "core/engine/piece_journal.h"
#include "core/fetch/fetch_files.h"
#include "core/fetch/segment_store.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/media/ordered_track_join.h"
#include "core/media/segment_join.h"
#include "core/model/engine_error.h"
#include "core/util/base64.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

void throwIfStopped(const std::stop_token& token) {
    if (token.stop_requested()) throw EngineError::cancelled();
}

std::string numberOrNil(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "nil";
}

std::vector<std::string> pieceRow(const PlannedSegment& piece) {
    std::vector<std::string> row{
        piece.outputName,
        piece.url.str(),
        numberOrNil(piece.byteRange ? std::optional(piece.byteRange->offset) : std::nullopt),
        numberOrNil(piece.byteRange ? std::optional(piece.byteRange->length) : std::nullopt),
        numberOrNil(piece.expectedBytes),
        std::to_string(piece.mediaSequence),
    };
    if (const auto* aes = piece.key.asAes128()) {
        row.insert(row.end(), {"aes128", aes->uri.toString(),
                               aes->iv ? base64::encode(std::string_view(reinterpret_cast<const char*>(aes->iv->data()),
                                                                 aes->iv->size()))
                                       : "nil"});
    } else if (const auto* drm = piece.key.asDrm()) {
        row.insert(row.end(), {"drm", drm->method, drm->keyFormat});
    } else {
        row.emplace_back("none");
    }
    return row;
}

std::string readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "reading a downloaded piece " + file.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        throw std::system_error(EIO, std::generic_category(), "reading a downloaded piece " + file.string());
    }
    return bytes;
}

std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The size the segment store will recognise a piece's file by, when it has one.
std::optional<std::int64_t> knownSize(const PlannedSegment& piece) {
    if (piece.expectedBytes) return piece.expectedBytes;
    if (piece.byteRange && piece.byteRange->length >= 1) return piece.byteRange->length;
    return std::nullopt;
}

// The decrypted-piece folders earlier attempts left in `working`.
std::vector<fs::path> decryptedFolders(const fs::path& working) {
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(working, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(PlanRealisationLimits::decryptedFolderPrefix, 0) == 0) folders.push_back(it->path());
    }
    return folders;
}

// A transport stream track joined by bytes while its pieces come in, so
// that ffmpeg can start on it as soon as the last one is ready: a plain
// track's pieces as they are fetched, an encrypted track's as they are
// decrypted. Only for tracks of two pieces or more without an
// initialization section (those join in the media tool); the media tool's
// own join stays for everything else and for a track whose clock turns out
// not to run on.
struct EarlyJoin {
    bool audio = false;     // the audio track, else the video track
    bool encrypted = false;  // its pieces join once decrypted
    std::size_t first = 0;  // the track's first piece in the fetch order
    std::size_t count = 0;
    std::unique_ptr<OrderedTrackJoin> join;

    bool holds(std::size_t index) const { return index >= first && index - first < count; }
};

std::optional<EarlyJoin> earlyJoin(const SegmentPlan& plan, bool audio, std::size_t first,
                                   const fs::path& destination) {
    const std::vector<PlannedSegment>& track = audio ? plan.audio : plan.video;
    if (!plan.initSegments.empty() || track.size() < 2) return std::nullopt;
    const bool encrypted = std::any_of(track.begin(), track.end(),
                                       [](const PlannedSegment& piece) { return !piece.key.isNone(); });
    return EarlyJoin{audio, encrypted, first, track.size(),
                     std::make_unique<OrderedTrackJoin>(track.size(), destination)};
}

struct KeyEntry {
    std::string bytes;
    fs::path folder;  // where the pieces decrypted with it live
};

// The video and audio tracks' files for the media tool's last step when
// every early join holds its whole track, with the joined pieces removed as
// the media tool's own join removes them; none otherwise.
std::optional<std::pair<std::vector<fs::path>, std::vector<fs::path>>> earlyJoinedTracks(
    const SegmentPlan& plan, const std::vector<fs::path>& files, std::vector<EarlyJoin>& earlyJoins,
    const std::stop_token& token) {
    if (earlyJoins.empty()) return std::nullopt;
    std::vector<std::optional<fs::path>> joined;
    for (EarlyJoin& early : earlyJoins) {
        joined.push_back(early.join->finish(token));
        if (!joined.back()) return std::nullopt;
    }
    std::pair<std::vector<fs::path>, std::vector<fs::path>> tracks{SegmentJoin::filesFor(plan.video, files),
                                                                   SegmentJoin::filesFor(plan.audio, files)};
    for (std::size_t i = 0; i < earlyJoins.size(); ++i) {
        std::vector<fs::path>& track = earlyJoins[i].audio ? tracks.second : tracks.first;
        for (const fs::path& piece : track) ::unlink(piece.c_str());
        track = {*joined[i]};
    }
    return tracks;
}

}  // namespace

std::string planCacheKey(const SegmentPlan& plan, const Source& source) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"source", base64::encode(canonicalJson(Json(source)))});
    rows.push_back({"format", base64::encode(canonicalJson(Json(plan.format)))});
    const std::pair<const char*, const std::vector<PlannedSegment>*> roles[] = {
        {"init", &plan.initSegments}, {"video", &plan.video}, {"audio", &plan.audio}, {"subtitles", &plan.subtitles}};
    for (const auto& [role, pieces] : roles) {
        rows.push_back({"role", role});
        for (const PlannedSegment& piece : *pieces) rows.push_back(pieceRow(piece));
    }
    return cacheDigest(canonicalJson(Json(rows)));
}

fs::path realizePlan(const Engine& engine, const SegmentPlan& plan, const CaptureJob& job, const fs::path& scratch,
                     const fs::path& outputDirectory, const ProgressCallback& onProgress, BandwidthLimiter& limiter,
                     std::stop_token token) {
    throwIfStopped(token);
    const std::string planKey = planCacheKey(plan, job.source);
    const bool heightLimit = job.selection && job.selection->mode == Selection::Mode::heightLimit;
    const fs::path working = heightLimit ? scratch / planKey : scratch;

    const PlannedSegmentRefs pieces = plan.allMedia();
    // Names are paths below: every one must stay inside the working folder.
    std::set<std::string_view> names;
    for (const PlannedSegment& piece : pieces) {
        if (!SegmentStore::isPlainFileName(piece.outputName)) {
            throw EngineError::badManifest(SegmentStoreMessages::invalidPieceName);
        }
        if (!names.insert(piece.outputName).second) {
            throw EngineError::badManifest(SegmentStoreMessages::duplicatePieceName);
        }
    }

    // Which pieces this attempt takes over. A piece without a size of its own
    // is taken over when the journal says a run finished it at the size its
    // file still has; everything else is fetched and loses its decrypted copy.
    PieceJournal journal(working);
    std::vector<PlannedSegment> requested(pieces.begin(), pieces.end());
    std::vector<bool> reused(pieces.size(), false);
    const std::vector<fs::path> staleFolders = decryptedFolders(working);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const PlannedSegment& piece = pieces[i];
        const std::optional<std::int64_t> onDisk = regularFileSize(working / piece.outputName);
        std::optional<std::int64_t> size = knownSize(piece);
        if (!size) {
            const auto recorded = journal.recordedBytes(piece);
            if (recorded && onDisk == recorded) {
                requested[i].expectedBytes = recorded;
                size = recorded;
            }
        }
        reused[i] = size && onDisk && *onDisk >= 1 && *onDisk == *size;
        if (!reused[i]) {
            for (const fs::path& folder : staleFolders) {
                removeQuietly(folder / (piece.outputName + PlanRealisationLimits::decryptedExtension));
            }
        }
    }

    // Tracks the media tool would join by bytes are joined while they arrive
    // (ffmpeg's own tool only: a substitute gets the pieces as they are).
    const auto* ffmpeg = dynamic_cast<const FFmpegRemuxer*>(&engine.remuxer());
    std::vector<EarlyJoin> earlyJoins;
    if (ffmpeg) {
        const std::size_t audioFirst = plan.initSegments.size() + plan.video.size();
        auto video = earlyJoin(plan, false, plan.initSegments.size(), working / "v_joined.ts");
        auto audio = earlyJoin(plan, true, audioFirst, working / "a_joined.ts");
        // Worth it only when every track that needs a join has one.
        const bool videoCovered = video || plan.video.size() < 2;
        const bool audioCovered = audio || plan.audio.size() < 2;
        if (videoCovered && audioCovered) {
            if (video) earlyJoins.push_back(std::move(*video));
            if (audio) earlyJoins.push_back(std::move(*audio));
        }
    }

    std::int64_t fetchedBytes = 0;
    const SegmentStore store(FetchContext{engine.client(), engine.sleeper(), limiter, PlanRealisationLimits::attempts},
                             working, PlanRealisationLimits::concurrency);
    const std::vector<fs::path> fetched = store.fetchReportingPieces(
        PlannedSegmentRefs(requested.begin(), requested.end()), job.source,
        [&](const ProgressUpdate& update) {
            fetchedBytes = std::max(fetchedBytes, update.bytes);
            if (onProgress) onProgress(update);
        },
        [&](std::size_t index, const fs::path& file) {
            for (EarlyJoin& early : earlyJoins) {
                if (!early.encrypted && early.holds(index)) early.join->pieceReady(index - early.first, file);
            }
            // Pieces with a size of their own need no record; reused ones have theirs.
            if (reused[index] || knownSize(pieces[index])) return;
            try {
                if (const auto bytes = regularFileSize(file)) journal.record(pieces[index], *bytes);
            } catch (...) {
                // Unrecorded, the piece is fetched again by a later run.
            }
        },
        token);

    std::map<std::string, KeyEntry> keys;
    std::vector<fs::path> files;
    files.reserve(pieces.size());
    // An encrypted track's join takes each piece as it is decrypted.
    const auto announce = [&](std::size_t index) {
        for (EarlyJoin& early : earlyJoins) {
            if (early.encrypted && early.holds(index)) early.join->pieceReady(index - early.first, files.back());
        }
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        throwIfStopped(token);
        const PlannedSegment& piece = pieces[i];
        const HlsKey::Aes128* aes = piece.key.asAes128();
        if (!aes) {
            files.push_back(fetched[i]);
            announce(i);
            continue;
        }
        const std::string address = aes->uri.toString();
        auto key = keys.find(address);
        if (key == keys.end()) {
            std::string bytes = EngineRequests::fetchKey(engine, job.source, aes->uri, token);
            const fs::path folder = working / (PlanRealisationLimits::decryptedFolderPrefix +
                                               sha256Hex(planKey + "\n" + address + "\n" + bytes));
            key = keys.emplace(address, KeyEntry{std::move(bytes), folder}).first;
        }
        const fs::path decrypted = key->second.folder / (piece.outputName + PlanRealisationLimits::decryptedExtension);
        if (regularFileSize(decrypted).value_or(0) > 0) {
            files.push_back(decrypted);
            announce(i);
            continue;
        }
        const std::string ciphertext = readWholeFile(fetched[i]);
        const std::vector<std::uint8_t> iv = Aes128Identity::iv(aes->iv, piece.mediaSequence);
        const std::vector<std::uint8_t> plain = Aes128Identity::decrypt(asBytes(ciphertext), asBytes(key->second.bytes), iv);
        fs::create_directories(key->second.folder);
        writeFileAtomically(decrypted, std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
        files.push_back(decrypted);
        announce(i);
    }

    const auto n = static_cast<std::int64_t>(pieces.size());
    if (onProgress) onProgress(ProgressUpdate{fetchedBytes, 0, n, n});

    std::optional<std::int64_t> height = plan.format.height;
    if (!height && job.selection) height = job.selection->height;
    const fs::path destination =
        Engine::uniqueOutputURL(outputDirectory, job.pageTitle, height, "mp4", std::string_view(job.jobId));
    fs::path joined;
    if (const auto tracks = earlyJoinedTracks(plan, files, earlyJoins, token)) {
        joined = ffmpeg->muxTracks(tracks->first, tracks->second, destination.parent_path(),
                                   destination.stem().string(), token);
    } else {
        earlyJoins.clear();
        joined = engine.remuxer().remux(plan, files, destination.parent_path(), destination.stem().string(), token);
    }
    engine.removeCompletedScratch(scratch, job);
    return joined;
}

}  // namespace tavro
