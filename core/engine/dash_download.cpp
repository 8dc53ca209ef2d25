/*
 * Turns a DASH manifest into one joined file: the text is parsed, planned for the job's selection,
 * completed where segment ranges are still open, and handed to plan realisation. The manifest's
 * URL is the base for parsing, planning and resolving alike.
 */
#include "core/engine/dash_download.h"

#include "core/dash/dash_manifest_reader.h"
#include "core/dash/dash_plan.h"
#include "core/dash/dash_segment_base_resolver.h"
#include "core/engine/engine_requests.h"
#include "core/engine/plan_realisation.h"

namespace tavro {

std::filesystem::path downloadDASH(const Engine& engine, const CaptureJob& job, const std::filesystem::path& scratch,
                                   const std::filesystem::path& outputDirectory, const ProgressCallback& onProgress,
                                   BandwidthLimiter& limiter, std::stop_token token) {
    const std::string text = EngineRequests::fetchText(engine, job.source, std::nullopt, token);
    const Url base = EngineRequests::manifestURL(job.source);
    const DashMPD mpd = DashParser::parse(text, base);
    // The job must have a selection by this point; dereferencing an empty optional is undefined
    // behaviour.
    SegmentPlan plan = DashParser::plan(mpd, *job.selection, base);
    if (hasSegmentBasePlaceholder(plan)) {
        plan = DashSegmentBaseResolver::resolve(plan, mpd, base, job.source, engine.client(), token);
    }
    return realizePlan(engine, plan, job, scratch, outputDirectory, onProgress, limiter, std::move(token));
}

bool hasSegmentBasePlaceholder(const SegmentPlan& plan) {
    // A piece without a byte range is no placeholder, and neither is one whose range has a length
    // of 500.
    const auto placeholder = [](const PlannedSegment& piece) { return piece.byteRange && piece.byteRange->length == 0; };
    for (const auto* track : {&plan.video, &plan.audio}) {
        for (const PlannedSegment& piece : *track) {
            if (placeholder(piece)) return true;
        }
    }
    return false;
}

}  // namespace tavro
