/*
 * Checks how open-ended DASH audio or video backed by a SegmentBase index becomes concrete
 * byte-range segments. The tests build a small file and a manifest in memory, let DashParser
 * produce a plan, then have the resolver fetch the index through a scripted client and compare
 * segments, recorded requests or errors. The resolver's steps are also called singly:
 * segmentBaseCandidates maps planned media to its index, fetchRanges downloads and checks one
 * index, and resolveTrack expands a track. Successive resolveTrack calls share an IndexCache and a
 * request counter owned by the caller, so both must outlive the calls and be reset together.
 */
#include "core/dash/dash_segment_base_resolver.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dash/dash_manifest_reader.h"
#include "core/dash/dash_plan.h"
#include "core/http/http_status_text.h"
#include "core/http/scripted_http_client.h"
#include "tests/support/dash_expectations.h"
#include "tests/support/dash_sidx_box.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using DashSegmentBaseResolver::Candidate;
using testkit::dashSidxBox;
using testkit::dashSidxBoxOfSizes;
using testkit::expectBadManifest;
using testkit::expectDashError;

const std::string manifestText = "https://media.example/show/manifest.mpd";
// Defined after manifestText because namespace-scope variables in one file are initialized in
// order of definition; swapping the two would parse a string that has not been constructed yet.
const Url manifestURL = *Url::parse(manifestText);
const std::string audioFile = "https://media.example/show/audio.mp4";

// An mp4 laid out as a SegmentBase file: 20 bytes of initialization, the
// index, then the three subsegments it lists.
struct IndexedFile {
    // Filler letters mark the regions: 'I' for initialization and 'm' for media, with the real
    // index box between them.
    std::string bytes;
    // HlsByteRange is written length first, then offset. Swapping them still compiles, so take
    // care with the brace initializers below.
    HlsByteRange indexRange;
};

// Keeps the box and the media in step: the sizes written into the index are also the lengths of
// the 'm' runs. With the defaults and an index of B bytes, media starts at 20 + B and the file is
// 140 + B bytes long.
IndexedFile indexedFile(const std::vector<std::uint32_t>& sizes = {30, 40, 50}) {
    const std::string box = dashSidxBoxOfSizes(sizes);
    IndexedFile file;
    file.bytes = std::string(20, 'I') + box;
    for (std::uint32_t size : sizes) file.bytes += std::string(size, 'm');
    file.indexRange = HlsByteRange{static_cast<std::int64_t>(box.size()), 20};
    return file;
}

// Turns length and offset into the inclusive first-last form used by DASH attributes, hence the
// minus one: length 20 at offset 0 gives "0-19". The length must be at least 1, or the end falls
// before the start.
std::string rangeText(const HlsByteRange& r) {
    return std::to_string(r.offset) + "-" + std::to_string(r.offset + r.length - 1);
}

// Video by a segment list, audio from one indexed file.
DashMPD manifest(const IndexedFile& file, const std::string& audioURL = audioFile) {
    return DashParser::parse(
        R"(<MPD mediaPresentationDuration="PT6S"><Period>
          <AdaptationSet mimeType="video/mp4"><Representation id="v" bandwidth="1" height="360"><SegmentList>
            <SegmentURL media="v1.m4s"/><SegmentURL media="v2"/></SegmentList></Representation></AdaptationSet>
          <AdaptationSet mimeType="audio/mp4"><Representation id="a" bandwidth="1"><BaseURL>)" +
            audioURL + R"(</BaseURL><SegmentBase indexRange=")" + rangeText(file.indexRange) +
            R"("><Initialization range="0-19"/></SegmentBase></Representation></AdaptationSet>
        </Period></MPD>)",
        manifestURL);
}

Source jobSource() {
    Source source;
    source.url = "https://media.example/watch";
    source.cookie = "session=1";
    return source;
}

// Plans and resolves in one go, for tests that don't need to look at the plan before resolution.
// The same mpd goes to both steps, since the resolver reads the index ranges from it.
SegmentPlan resolve(const DashMPD& mpd, HTTPClient& client) {
    const SegmentPlan plan = DashParser::plan(mpd, Selection{}, manifestURL);
    return DashSegmentBaseResolver::resolve(plan, mpd, manifestURL, jobSource(), client, {});
}

std::vector<std::string> names(const std::vector<PlannedSegment>& segments) {
    std::vector<std::string> result;
    for (const auto& s : segments) result.push_back(s.outputName);
    return result;
}

TEST(DashSegmentBaseResolverTest, ExpandsTheIndexAndRenumbersBothTracks) {
    const IndexedFile file = indexedFile();
    MemoryHTTPClient client;
    // The complete file is registered, while the resolver asks for just the index range.
    client.add(audioFile, {206}, file.bytes);
    const DashMPD mpd = manifest(file);
    // Kept so that the parts which resolution must not touch can be compared afterwards.
    const SegmentPlan before = DashParser::plan(mpd, Selection{}, manifestURL);
    const SegmentPlan plan = DashSegmentBaseResolver::resolve(before, mpd, manifestURL, jobSource(), client, {});

    EXPECT_EQ(plan.initSegments, before.initSegments);
    EXPECT_EQ(plan.format, before.format);
    // The second video URL, "v2", has no extension, yet its output name is still expected to end
    // in .m4s.
    EXPECT_EQ(names(plan.video), (std::vector<std::string>{"v_000000.m4s", "v_000001.m4s"}));
    EXPECT_EQ(plan.video[0].url, before.video[0].url);
    EXPECT_EQ(names(plan.audio), (std::vector<std::string>{"a_000000.bin", "a_000001.bin", "a_000002.bin"}));
    const std::int64_t mediaStart = file.indexRange.offset + file.indexRange.length;
    // Each offset is the media start plus the sizes before it: 0, then 30, then 30 + 40 = 70.
    const std::vector<HlsByteRange> expected = {{30, mediaStart}, {40, mediaStart + 30}, {50, mediaStart + 70}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(plan.audio[i].byteRange, expected[i]);
        // The expected size comes from the index, so it equals the range length.
        EXPECT_EQ(plan.audio[i].expectedBytes, expected[i].length);
        EXPECT_EQ(plan.audio[i].url, audioFile);
        EXPECT_TRUE(plan.audio[i].key.isNone());
    }
    // The pieces together are exactly the file after its index.
    EXPECT_EQ(expected.back().offset + expected.back().length, static_cast<std::int64_t>(file.bytes.size()));

    const auto requests = client.requests();
    // A fatal assertion, because the lines below index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, file.indexRange);
    EXPECT_EQ(requests[0].method, "GET");
    // The job's cookie has to travel with the index request as well, or a host that needs the
    // session would refuse it.
    EXPECT_EQ(requests[0].headers.at("Cookie"), "session=1");
}

TEST(DashSegmentBaseResolverTest, OneRequestPerDistinctIndex) {
    const IndexedFile file = indexedFile();
    const std::string range = rangeText(file.indexRange);
    // Builds two representations over the same audio.mp4. The first has no Initialization and the
    // second does, so a shared index must be recognised by URL and ranges, not by identical
    // SegmentBase elements.
    const auto twoAudio = [&](const std::string& secondRange, const std::string& secondInit) {
        return DashParser::parse(
            R"(<MPD><Period><AdaptationSet mimeType="audio/mp4"><BaseURL>audio.mp4</BaseURL>
              <Representation id="a" bandwidth="1"><SegmentBase indexRange=")" + range + R"("/></Representation>
              <Representation id="b" bandwidth="1"><SegmentBase indexRange=")" + secondRange + R"("><Initialization range=")" +
                secondInit + R"("/></SegmentBase></Representation>
            </AdaptationSet></Period></MPD>)",
            manifestURL);
    };
    MemoryHTTPClient client;
    client.add(audioFile, {206}, file.bytes);
    const DashMPD shared = twoAudio(range, "0-19");
    DashSegmentBaseResolver::IndexCache cache;
    int requests = 0;
    const auto candidates = DashSegmentBaseResolver::segmentBaseCandidates(shared, manifestURL);
    // Both representations give the same URL, media start and index range, so they collapse into
    // one entry.
    EXPECT_EQ(candidates.size(), 1u);
    for (const char* id : {"audio:a", "audio:b"}) {
        const SegmentPlan plan = DashParser::plan(shared, Selection{Selection::Mode::format, std::nullopt, id}, manifestURL);
        // The first pass fetches the index and fills the cache; the second finds it there. Both
        // therefore return three segments while the counter stays at 1.
        EXPECT_EQ(DashSegmentBaseResolver::resolveTrack(plan.audio, "a", candidates, jobSource(), client, cache, requests, {}).size(), 3u);
    }
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(client.requests().size(), 1u);

    // Same media offset, different index start: which index is meant is unknowable.
    const std::int64_t end = file.indexRange.offset + file.indexRange.length;
    // Both indexes end at the same byte, so media starts at the same place, but one index starts
    // at 20 and the other at 10.
    expectBadManifest([&] { DashSegmentBaseResolver::segmentBaseCandidates(twoAudio("10-" + std::to_string(end - 1), "0-9"), manifestURL); },
                      "ambiguous SegmentBase indexRange");
}

TEST(DashSegmentBaseResolverTest, RequestCapCountsDistinctIndexes) {
    DashMPD mpd;
    mpd.periods.emplace_back();
    mpd.periods[0].adaptationSets.emplace_back();
    std::vector<PlannedSegment> track;
    MemoryHTTPClient client;
    const std::string box = dashSidxBoxOfSizes({10});
    // One more than the 256 requests allowed. Each file has its own URL, so no two entries can
    // share a cached index.
    for (int i = 0; i < 257; ++i) {
        const std::string url = "https://media.example/f" + std::to_string(i) + ".mp4";
        DashRepresentation r;
        r.id = std::to_string(i);
        r.baseURL = *Url::parse(url);
        // The index sits at the very start of the file and there is no initialization range.
        r.segmentBase = DashSegmentBase{std::nullopt, HlsByteRange{static_cast<std::int64_t>(box.size()), 0}, std::nullopt};
        mpd.periods[0].adaptationSets[0].representations.push_back(r);
        // An unresolved SegmentBase representation expands to a single placeholder segment, which
        // resolveTrack later replaces.
        track.push_back(DashParser::expand(r, manifestURL, "a", 0, std::nullopt).media.at(0));
        client.add(url, {206}, box + std::string(10, 'm'));
    }
    const auto candidates = DashSegmentBaseResolver::segmentBaseCandidates(mpd, manifestURL);
    DashSegmentBaseResolver::IndexCache cache;
    int requests = 0;
    const std::vector<PlannedSegment> first256(track.begin(), track.end() - 1);
    // Each index lists one subsegment of 10 bytes, so 256 placeholders become 256 segments and the
    // limit itself is still accepted.
    EXPECT_EQ(DashSegmentBaseResolver::resolveTrack(first256, "a", candidates, jobSource(), client, cache, requests, {}).size(), 256u);
    // Cache, counter and request log are cleared together. A filled cache would answer the first
    // 256 entries without requests, and an old counter would hit the limit too early.
    cache.clear();
    requests = 0;
    client.resetRequests();
    expectBadManifest([&] { DashSegmentBaseResolver::resolveTrack(track, "a", candidates, jobSource(), client, cache, requests, {}); },
                      "too many DASH SegmentBase indexes");
    // The 257th index is refused before it is requested, so the client saw exactly 256.
    EXPECT_EQ(client.requests().size(), 256u);
}

TEST(DashSegmentBaseResolverTest, AnswersThatAreRefused) {
    const IndexedFile file = indexedFile();
    const Candidate candidate{*Url::parse(audioFile), file.indexRange};
    // Exactly the bytes of the index range, so cases using it unchanged fail because of their
    // status or headers, not their body.
    const std::string indexBytes = file.bytes.substr(20, static_cast<std::size_t>(file.indexRange.length));
    const std::string invalid = "invalid SegmentBase index byte-range response";
    struct Case {
        const char* name;
        std::int64_t status;
        std::string body;
        HTTPHeaders headers;
        // 401 and 403 count as expired, other unusable replies as http, and a well-formed reply
        // whose index content is bad as badManifest.
        EngineError::Case expectedCase;
        std::string message;
    };
    // Bodies and headers are varied one at a time. In "short", the header agrees with the
    // shortened body but not with the requested range. In the last case the total is one byte
    // below the real size, so the final subsegment ends one byte past it. The mixed spellings of
    // Content-Range must still be recognised for the last two cases to reach the index parser.
    const std::vector<Case> cases = {
        {"forbidden", 403, "", {}, EngineError::Case::expired, "Segment index: " + httpStatusSentence(403)},
        {"unauthorised", 401, "", {}, EngineError::Case::expired, "Segment index: " + httpStatusSentence(401)},
        {"not found", 404, "", {}, EngineError::Case::http, "Segment index: " + httpStatusSentence(404)},
        {"unknown total", 206, indexBytes, {{"Content-Range", "bytes 20-" + std::to_string(20 + indexBytes.size() - 1) + "/*"}},
         EngineError::Case::http, invalid},
        {"wrong start", 206, indexBytes, {{"Content-Range", "bytes 0-" + std::to_string(indexBytes.size() - 1) + "/9999"}},
         EngineError::Case::http, invalid},
        {"no content range", 206, indexBytes, {{"X-Other", "1"}}, EngineError::Case::http, invalid},
        // The whole file for a range that does not start at 0.
        {"range ignored", 200, file.bytes, {{"Content-Length", std::to_string(file.bytes.size())}}, EngineError::Case::http, invalid},
        // Past the fetch cap, whatever the status says.
        {"endless", 200, std::string(static_cast<std::size_t>(SegmentBaseLimits::maxIndexBytes) + 1, 'x'), {}, EngineError::Case::http,
         invalid},
        {"short", 206, indexBytes.substr(1), {{"Content-Range", "bytes 20-" + std::to_string(20 + indexBytes.size() - 2) + "/999"}},
         EngineError::Case::http, invalid},
        {"not an index", 206, std::string(indexBytes.size(), 'x'),
         {{"content-range", "bytes 20-" + std::to_string(20 + indexBytes.size() - 1) + "/" + std::to_string(file.bytes.size())}},
         EngineError::Case::badManifest, "invalid DASH sidx: invalidBox"},
        {"file smaller than index says", 206, indexBytes,
         {{"CONTENT-RANGE", "bytes 20-" + std::to_string(20 + indexBytes.size() - 1) + "/" + std::to_string(file.bytes.size() - 1)}},
         EngineError::Case::badManifest, "invalid DASH sidx: rangeOutsideFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, since they all script the same URL and range.
        MemoryHTTPClient client;
        // Here offset comes before length, the reverse of the HlsByteRange order.
        client.add(audioFile, {c.status}, c.body, file.indexRange.offset, file.indexRange.length, c.headers);
        expectDashError([&] { DashSegmentBaseResolver::fetchRanges(candidate, jobSource(), client, {}); }, c.expectedCase, c.message);
    }
}

TEST(DashSegmentBaseResolverTest, WholeFileAnswers) {
    // A 200 is the whole file: accepted only for a range from byte 0 that the
    // body matches exactly, and its size is then the file's size, which the
    // references here run past.
    const std::string box = dashSidxBoxOfSizes({5, 6});
    const Candidate candidate{*Url::parse(audioFile), {static_cast<std::int64_t>(box.size()), 0}};
    MemoryHTTPClient client;
    client.add(audioFile, {200}, box, std::nullopt, std::nullopt, {{"Content-Length", std::to_string(box.size())}});
    expectBadManifest([&] { DashSegmentBaseResolver::fetchRanges(candidate, jobSource(), client, {}); },
                      "invalid DASH sidx: rangeOutsideFile");

    // More than the range: refused.
    const std::string whole = box + std::string(11, 'm');
    MemoryHTTPClient longer;
    longer.add(audioFile, {200}, whole, std::nullopt, std::nullopt, {{"Content-Length", std::to_string(whole.size())}});
    expectDashError([&] { DashSegmentBaseResolver::fetchRanges(candidate, jobSource(), longer, {}); }, EngineError::Case::http,
                    "invalid SegmentBase index byte-range response");
}

TEST(DashSegmentBaseResolverTest, SchemesAndHugeRangesAreRefusedBeforeAnyRequest) {
    const IndexedFile file = indexedFile();
    MemoryHTTPClient client;
    // Schemes are compared without regard to case, so an upper-case HTTPS is accepted.
    client.add("HTTPS://media.example/show/audio.mp4", {206}, file.bytes);
    EXPECT_EQ(DashSegmentBaseResolver::fetchRanges({*Url::parse("HTTPS://media.example/show/audio.mp4"), file.indexRange}, jobSource(), client, {}).size(),
              3u);
    // Drops the successful request above, so that the empty log at the end speaks for the refused
    // calls alone.
    client.resetRequests();
    expectBadManifest([&] { DashSegmentBaseResolver::fetchRanges({*Url::parse("ftp://media.example/a.mp4"), file.indexRange}, jobSource(), client, {}); },
                      "unsupported URL scheme");
    expectBadManifest(
        [&] {
            DashSegmentBaseResolver::fetchRanges({*Url::parse(audioFile), {SegmentBaseLimits::maxIndexBytes + 1, 0}}, jobSource(), client, {});
        },
        "SegmentBase indexRange too large");
    // Through the whole resolution too.
    expectBadManifest([&] { resolve(manifest(IndexedFile{file.bytes, {SegmentBaseLimits::maxIndexBytes + 1, 100}}), client); },
                      "SegmentBase indexRange too large");
    EXPECT_TRUE(client.requests().empty());
}

TEST(DashSegmentBaseResolverTest, CandidateAndTrackErrors) {
    // Builds the smallest manifest with one SegmentBase representation. It bypasses the parser so
    // that ranges which are hard to write as text, such as a negative offset, reach
    // segmentBaseCandidates directly.
    const auto withRange = [](HlsByteRange range) {
        DashMPD mpd;
        DashRepresentation r;
        r.id = "a";
        r.segmentBase = DashSegmentBase{std::nullopt, range, std::nullopt};
        mpd.periods.push_back(DashPeriod{std::nullopt, {DashAdaptationSet{std::nullopt, std::nullopt, false, {r}}}});
        return mpd;
    };
    expectBadManifest([&] { DashSegmentBaseResolver::segmentBaseCandidates(withRange({0, -1}), manifestURL); },
                      "SegmentBase indexRange must be positive");
    // The length is fine here; the negative offset alone is enough to be refused.
    expectBadManifest([&] { DashSegmentBaseResolver::segmentBaseCandidates(withRange({10, -5}), manifestURL); },
                      "SegmentBase indexRange must be positive");
    // The offset is the largest 64-bit signed value, so adding the length of 2 would overflow.
    // That must be detected before the sum is formed, since signed overflow is undefined in C++.
    expectBadManifest([&] { DashSegmentBaseResolver::segmentBaseCandidates(withRange({2, 9223372036854775807}), manifestURL); },
                      "SegmentBase indexRange overflow");
    // Without a base URL the manifest's is the media file.
    EXPECT_EQ(DashSegmentBaseResolver::segmentBaseCandidates(withRange({10, 0}), manifestURL).begin()->first.url, manifestText);

    PlannedSegment orphan;
    orphan.url = audioFile;
    // A length of 0 marks a range that is open to the end of the file, here from byte 500.
    orphan.byteRange = HlsByteRange{0, 500};
    orphan.outputName = "noextension";
    PlannedSegment closed = orphan;
    closed.byteRange = HlsByteRange{10, 0};
    MemoryHTTPClient client;
    DashSegmentBaseResolver::IndexCache cache;
    int requests = 0;
    // A segment with a known length needs no candidate and no request. It is just renamed from the
    // given prefix and its position, with .bin when the old name has no extension.
    EXPECT_EQ(names(DashSegmentBaseResolver::resolveTrack({closed}, "v", {}, jobSource(), client, cache, requests, {})),
              std::vector<std::string>{"v_000000.bin"});
    // With no candidate for its URL and offset, an open-ended segment can't be given a length, so
    // it is an error rather than being passed through.
    expectBadManifest([&] { DashSegmentBaseResolver::resolveTrack({orphan}, "a", {}, jobSource(), client, cache, requests, {}); },
                      "unresolved open-ended DASH byte range");
}

TEST(DashSegmentBaseResolverTest, HeaderLookupIgnoresCase) {
    EXPECT_EQ(DashSegmentBaseResolver::header("Content-Range", {{"content-RANGE", "x"}}), "x");
    // A name that shares just the "Content-" prefix does not match, and a missing header gives
    // nullopt, not an empty string.
    EXPECT_EQ(DashSegmentBaseResolver::header("Content-Range", {{"Content-Length", "1"}}), std::nullopt);
}

}  // namespace
}  // namespace tavro
