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

#include "core/engine/segment_decryption.h"
#include "core/engine/segment_journal.h"
#include "core/engine/spooled_fetch.h"
#include "core/engine/streamed_join.h"
#include "core/engine/track_spool.h"
#include "core/fetch/fetch_files.h"
#include "core/fetch/segment_store.h"
#include "core/media/ffmpeg_remuxer.h"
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

// The order pieces are fetched in: initialization sections, then the video
// and audio tracks side by side (each piece at its share of its track), then
// subtitles. A join that streams both tracks into one remux then gets both
// as it needs them instead of the whole video before any audio. Positions
// map to SegmentPlan::allMedia indexes.
std::vector<std::size_t> fetchOrder(const SegmentPlan& plan) {
    std::vector<std::size_t> order;
    order.reserve(plan.initSegments.size() + plan.video.size() + plan.audio.size() + plan.subtitles.size());
    std::size_t index = 0;
    for (; index < plan.initSegments.size(); ++index) order.push_back(index);
    const std::size_t videoFirst = index;
    const std::size_t audioFirst = videoFirst + plan.video.size();
    const std::size_t videoCount = plan.video.size();
    const std::size_t audioCount = plan.audio.size();
    std::size_t v = 0;
    std::size_t a = 0;
    while (v < videoCount || a < audioCount) {
        // The piece further behind in its own track goes first.
        const bool videoNext = a == audioCount || (v < videoCount && v * audioCount <= a * videoCount);
        order.push_back(videoNext ? videoFirst + v++ : audioFirst + a++);
    }
    for (index = audioFirst + audioCount; index < audioFirst + audioCount + plan.subtitles.size(); ++index) {
        order.push_back(index);
    }
    return order;
}

// A track of the plan as the media tool splits it: its initialization
// section (when it has one) ahead of its pieces, as SegmentPlan::allMedia
// indexes in play order.
struct PlanTrack {
    char letter = 'v';
    std::vector<std::size_t> indexes;
    bool initialized = false;
};

// The plan's tracks when every piece of it can be spooled: ffmpeg joins,
// no speed limit paces the pieces (the store fetches those in chunks), no
// subtitles, no byte ranges, every initialization section ahead of a track
// that has pieces, and no key where the tracks are joined on disk (the
// spool keeps what was fetched, and ffmpeg reads the spools themselves).
// Empty otherwise.
std::vector<PlanTrack> spoolableTracks(const SegmentPlan& plan, const BandwidthLimiter& limiter) {
    if (limiter.effectiveLimit() || !plan.subtitles.empty()) return {};
    PlanTrack video{'v', {}, false};
    PlanTrack audio{'a', {}, false};
    std::size_t index = 0;
    bool keyed = false;
    for (const PlannedSegment& init : plan.initSegments) {
        PlanTrack* track = init.outputName.starts_with('v') ? &video : init.outputName.starts_with('a') ? &audio : nullptr;
        if (!track || track->initialized) return {};
        track->indexes.push_back(index++);
        track->initialized = true;
    }
    for (std::size_t i = 0; i < plan.video.size(); ++i) video.indexes.push_back(index++);
    for (std::size_t i = 0; i < plan.audio.size(); ++i) audio.indexes.push_back(index++);
    for (const auto* list : {&plan.initSegments, &plan.video, &plan.audio}) {
        for (const PlannedSegment& piece : *list) {
            if (piece.byteRange) return {};
            keyed = keyed || !piece.key.isNone();
        }
    }
    std::vector<PlanTrack> tracks;
    for (PlanTrack* track : {&video, &audio}) {
        if (track->indexes.size() == (track->initialized ? 1u : 0u)) {
            if (track->initialized) return {};
            continue;
        }
        tracks.push_back(std::move(*track));
    }
    const bool onDisk = tracks.size() > 1 && (tracks[0].initialized || tracks[1].initialized);
    if (tracks.empty() || (onDisk && keyed)) return {};
    return tracks;
}

// The plan fetched into one spool per track (TrackSpool) and joined from
// there: by one ffmpeg run fed while the pieces come in, or, for two tracks
// that start with initialization sections, by one remux of the two spools
// once every piece is in. Returns the joined file; none when the spools
// cannot be joined that way, after every piece has been put in a file of
// its own (and recorded in the working folder's journal) for the ordinary
// join.
std::optional<fs::path> realizeSpooled(const Engine& engine, const FFmpegRemuxer& ffmpeg, const SegmentPlan& plan,
                                       std::vector<PlanTrack> planTracks, const CaptureJob& job,
                                       const fs::path& working, const PlanKeys& keys, const fs::path& destination,
                                       const ProgressCallback& onProgress, std::stop_token token) {
    const PlannedSegmentRefs pieces = plan.allMedia();
    std::vector<std::unique_ptr<TrackSpool>> spools;
    std::vector<std::pair<std::size_t, std::size_t>> places(pieces.size(), {0, 0});  // index -> track, position
    for (std::size_t t = 0; t < planTracks.size(); ++t) {
        PlannedSegmentRefs trackPieces;
        for (std::size_t p = 0; p < planTracks[t].indexes.size(); ++p) {
            trackPieces.push_back(pieces[planTracks[t].indexes[p]]);
            places[planTracks[t].indexes[p]] = {t, p};
        }
        spools.push_back(std::make_unique<TrackSpool>(
            working / (std::string(PlanRealisationLimits::spoolFolderPrefix) + planTracks[t].letter),
            std::move(trackPieces)));
    }

    const bool onDisk = planTracks.size() > 1 && (planTracks[0].initialized || planTracks[1].initialized);
    std::unique_ptr<StreamedJoin> streamed;
    if (!onDisk) {
        try {
            streamed = StreamedJoin::start(ffmpeg, plan, keys, destination.parent_path(), working, token);
        } catch (const std::system_error&) {
            // Out of pipes or threads: the pieces are joined afterwards.
        }
    }

    const auto n = static_cast<std::int64_t>(pieces.size());
    std::int64_t done = 0;
    std::int64_t bytes = 0;
    std::vector<SpooledFetch::Item> items;
    for (const std::size_t index : fetchOrder(plan)) {
        const auto [t, position] = places[index];
        const TrackSpool& spool = *spools[t];
        if (position < spool.held()) {
            const TrackSpool::Extent& extent = spool.extent(position);
            if (streamed) streamed->pieceReady(index, spool.file(), extent.offset, extent.size);
            ++done;
            bytes += extent.size;
        } else {
            items.push_back({t, position - spool.held(), &pieces[index].get()});
        }
    }
    if (onProgress) onProgress(ProgressUpdate{bytes, 0, done, n});

    const SpooledFetch fetch(engine.client(), engine.sleeper(), PlanRealisationLimits::attempts,
                             PlanRealisationLimits::concurrency);
    fetch.run(
        items, spools.size(), job.source,
        [&](const SpooledFetch::Item& item, std::string& body) {
            TrackSpool& spool = *spools[item.track];
            const std::size_t position = spool.held();
            spool.append(body);
            const TrackSpool::Extent& extent = spool.extent(position);
            if (streamed) {
                streamed->pieceReady(planTracks[item.track].indexes[position], spool.file(), extent.offset,
                                     extent.size);
            }
            ++done;
            bytes += extent.size;
            if (onProgress) onProgress(ProgressUpdate{bytes, 0, done, n});
        },
        token);
    if (onProgress) onProgress(ProgressUpdate{bytes, 0, n, n});

    const std::string baseName = destination.stem().string();
    if (onDisk) {
        // One remux of the two joined tracks, as the ordinary join would make
        // of them (Matroska included), so its errors are final.
        return ffmpeg.muxTracks({spools[0]->file()}, {spools[1]->file()}, destination.parent_path(), baseName, token);
    }
    if (streamed) {
        if (std::optional<fs::path> joined = streamed->finish(baseName, token)) return joined;
        streamed.reset();
    }
    // The ordinary join takes a file per piece.
    SegmentJournal journal(working);
    for (std::size_t t = 0; t < spools.size(); ++t) {
        for (std::size_t position = 0; position < spools[t]->size(); ++position) {
            throwIfStopped(token);
            const PlannedSegment& piece = pieces[planTracks[t].indexes[position]];
            spools[t]->copyOut(position, working / piece.outputName);
            if (!knownSize(piece)) journal.record(piece, spools[t]->extent(position).size);
        }
    }
    return std::nullopt;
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

    // Every key once, before the pieces: a piece can then be decrypted the
    // moment it is in.
    const PlanKeys keys = PlanKeys::fetch(engine, job.source, pieces, token);

    std::optional<std::int64_t> height = plan.format.height;
    if (!height && job.selection) height = job.selection->height;
    const fs::path destination =
        Engine::uniqueOutputURL(outputDirectory, job.pageTitle, height, "mp4", std::string_view(job.jobId));
    const std::string baseName = destination.stem().string();

    // With ffmpeg's own tool, a plan whose tracks can be spooled is fetched
    // into one file per track and joined from there.
    const auto* ffmpeg = dynamic_cast<const FFmpegRemuxer*>(&engine.remuxer());
    bool streamable = ffmpeg != nullptr;
    if (ffmpeg) {
        if (std::vector<PlanTrack> tracks = spoolableTracks(plan, limiter); !tracks.empty()) {
            if (const std::optional<fs::path> joined = realizeSpooled(engine, *ffmpeg, plan, std::move(tracks), job,
                                                                       working, keys, destination, onProgress, token)) {
                return *joined;
            }
            // Its pieces are files now, which the store takes over; the
            // stream it could not join would fail again.
            streamable = false;
        }
    }

    // Which pieces this attempt takes over. A piece without a size of its own
    // is taken over when the journal says a run finished it at the size its
    // file still has; everything else is fetched and loses its decrypted copy.
    SegmentJournal journal(working);
    const std::vector<std::size_t> order = fetchOrder(plan);
    std::vector<PlannedSegment> requested;
    requested.reserve(order.size());
    std::vector<bool> reused(pieces.size(), false);
    const std::vector<fs::path> staleFolders = decryptedFolders(working);
    for (const std::size_t i : order) {
        const PlannedSegment& piece = pieces[i];
        requested.push_back(piece);
        const std::optional<std::int64_t> onDisk = regularFileSize(working / piece.outputName);
        std::optional<std::int64_t> size = knownSize(piece);
        if (!size) {
            const auto recorded = journal.recordedBytes(piece);
            if (recorded && onDisk == recorded) {
                requested.back().expectedBytes = recorded;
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

    // With ffmpeg's own tool the tracks are joined and remuxed while they are
    // fetched; a substitute tool gets the pieces as they are.
    std::unique_ptr<StreamedJoin> streamed;
    if (streamable) {
        try {
            streamed = StreamedJoin::start(*ffmpeg, plan, keys, destination.parent_path(), working, token);
        } catch (const std::system_error&) {
            // Out of pipes or threads: the pieces are joined afterwards.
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
        [&](std::size_t position, const fs::path& file) {
            const std::size_t index = order[position];
            if (streamed) streamed->pieceReady(index, file);
            // Pieces with a size of their own need no record; reused ones have theirs.
            if (reused[index] || knownSize(pieces[index])) return;
            try {
                if (const auto bytes = regularFileSize(file)) journal.record(pieces[index], *bytes);
            } catch (...) {
                // Unrecorded, the piece is fetched again by a later run.
            }
        },
        token);
    std::vector<fs::path> files(pieces.size());
    for (std::size_t position = 0; position < order.size(); ++position) files[order[position]] = fetched[position];

    const auto n = static_cast<std::int64_t>(pieces.size());
    if (onProgress) onProgress(ProgressUpdate{fetchedBytes, 0, n, n});

    if (streamed) {
        if (const std::optional<fs::path> joined = streamed->finish(baseName, token)) {
            streamed.reset();
            return *joined;
        }
        streamed.reset();
    }

    // The media tool's own join: an encrypted piece as a decrypted copy in a
    // folder of its plan and key, which a later attempt reuses.
    SegmentDecryptor decryptor(keys);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        throwIfStopped(token);
        const PlannedSegment& piece = pieces[i];
        const std::string* key = keys.keyOf(piece);
        if (!key) continue;
        const fs::path folder = working / (PlanRealisationLimits::decryptedFolderPrefix +
                                           sha256Hex(planKey + "\n" + piece.key.asAes128()->uri.toString() + "\n" + *key));
        const fs::path decrypted = folder / (piece.outputName + PlanRealisationLimits::decryptedExtension);
        if (regularFileSize(decrypted).value_or(0) <= 0) {
            const std::optional<std::span<const std::uint8_t>> plain = decryptor.plainBytes(piece, files[i]);
            fs::create_directories(folder);
            writeFileAtomically(decrypted, std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
        }
        files[i] = decrypted;
    }
    return engine.remuxer().remux(plan, files, destination.parent_path(), destination.stem().string(), token);
}

}  // namespace tavro
