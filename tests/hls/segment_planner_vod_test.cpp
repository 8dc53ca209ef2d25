// Real VOD sets made by ffmpeg, served by a local nginx: each is read, planned,
// fetched, decrypted and joined the way a download does it, and the joined
// track must decode frame for frame like ffmpeg reading the playlist itself.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/aes128_identity.h"
#include "core/hls/hls_parser.h"
#include "core/model/engine_error.h"
#include "core/hls/segment_planner.h"
#include "core/http/system_http_client.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::NginxOptions;
using testkit::NginxServer;
using testkit::TempFolder;
using testkit::readFile;
using testkit::runTool;
using testkit::writeFile;

// Key and IV written into the ffmpeg key-info files.
const std::string kKeyHex = "00112233445566778899aabbccddeeff";
// Used by the aes_iv set alone; the other encrypted sets leave the IV to ffmpeg or derive it from
// the sequence number.
const std::string kIvHex = "0123456789abcdef0123456789abcdef";
// Not zero, so that an IV taken from the segment's index instead of its sequence number fails to
// decrypt: the first segment needs 5, not 0.
constexpr std::int64_t kDerivedSequenceStart = 5;

// Throws with the tool's error text on a non-zero exit, which ends the calling test instead of
// letting it go on with a half-made set. The first argument is the program's name, so the list
// must not be empty.
void run(const std::vector<std::string>& argv) {
    const auto result = runTool(argv);
    if (result.exitStatus != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
}

// Expects an even number of hex digits. Two digits make one byte, so the 32 digits of the key
// become the 16 bytes that AES-128 needs; the key file holds these raw bytes, not the text.
std::string hexToBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Synthetic picture and tone, so no media files are needed. Five seconds at 25 frames a second
// give 125 frames, and the height of 120 turns up again in the format id of the master test.
std::vector<std::string> sourceArgs() {
    return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=5:sample_rate=48000"};
}

// A keyframe every 25 frames is one a second, so the two-second cuts fall on keyframes and five
// seconds split into 2 + 2 + 1, the three segments the tests count.
std::vector<std::string> encodeArgs() {
    return {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
            "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod"};
}

// The order of arguments matters to ffmpeg: inputs first, then the options for the output, and the
// playlist path last, because options apply to the output that follows them.
void makeSet(const fs::path& dir, const std::vector<std::string>& extra,
             const std::string& segmentName, bool mapBoth = false,
             const std::string& playlistName = "index.m3u8") {
    fs::create_directories(dir);
    auto argv = sourceArgs();
    if (mapBoth) {
        // Input 0 is the picture and input 1 the tone. They are mapped by hand for the master set,
        // whose stream map refers to them as v:0 and a:0.
        for (const char* a : {"-map", "0:v", "-map", "1:a"}) argv.push_back(a);
    }
    for (const auto& a : encodeArgs()) argv.push_back(a);
    for (const auto& a : extra) argv.push_back(a);
    argv.push_back("-hls_segment_filename");
    argv.push_back((dir / segmentName).string());
    argv.push_back((dir / playlistName).string());
    run(argv);
}

// The TS set encrypted without IV attributes, so each segment's IV is its
// media sequence number; the playlist starts at a non-zero sequence.
void makeDerivedIvSet(const fs::path& ts, const fs::path& dir) {
    // The clear set must exist already, because its playlist and segments are the source here.
    fs::create_directories(dir);
    writeFile(dir / "key.bin", hexToBytes(kKeyHex));
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                           std::to_string(kDerivedSequenceStart) +
                           "\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
    const std::string source = readFile(ts / "index.m3u8");
    std::istringstream lines(source);
    std::int64_t sequence = kDerivedSequenceStart;
    for (std::string line; std::getline(lines, line);) {
        // Durations are carried over from the clear playlist; its other tags are dropped, since
        // the new header and end tag replace them.
        if (line.rfind("#EXTINF", 0) == 0) playlist += line + "\n";
        // What remains after tags and blank lines is a segment's file name, relative to the
        // playlist.
        if (line.empty() || line[0] == '#') continue;
        // Room for 32 hex digits and the closing zero.
        char iv[33];
        // The IV is the sequence number as a 16-byte big-endian value: 5 becomes 31 zeros and a 5,
        // and the next segment gets 6. The counter moves on for segments alone, never for tags.
        std::snprintf(iv, sizeof iv, "%032llx", static_cast<unsigned long long>(sequence++));
        // openssl takes key and IV as hex text and pads the last block by default, which is the
        // padding HLS uses for AES-128. The file name stays the same, so the playlist line can be
        // reused.
        run({"openssl", "enc", "-aes-128-cbc", "-K", kKeyHex, "-iv", iv, "-in", (ts / line).string(),
             "-out", (dir / line).string()});
        playlist += line + "\n";
    }
    writeFile(dir / "index.m3u8", playlist + "#EXT-X-ENDLIST\n");
}

// Holds one folder, one server and the record of finished sets for the whole suite, while each
// test gets its own work folder and HTTP client. A test calls need() for its sets, download() to
// get joined tracks, and then compares them with expectSameFrames().
class SegmentPlannerVodTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<TempFolder>();
        try {
            // The server's root is the shared folder itself, so a set made later by need() can be
            // fetched without a restart.
            server_ = std::make_unique<NginxServer>(NginxOptions{.root = root_->path(), .mediaTypes = true});
        } catch (const std::exception& e) {
            // Kept as text instead of thrown here, so that SetUp can report the cause in the test
            // itself.
            setupError_ = e.what();
        }
    }

    static void TearDownTestSuite() {
        // The server goes first, since it serves files out of the folder.
        server_.reset();
        root_.reset();
        made_.clear();
    }

    // A fatal failure in SetUp keeps the test body from running, so no test reaches for a server
    // that did not start.
    void SetUp() override { ASSERT_EQ(setupError_, ""); }

    // Makes a set on first use only: ctest runs every test in its own process,
    // so each test pays only for the sets it reads.
    static void need(const std::string& name) {
        // The name is recorded before the work starts; a second call for the same set returns at
        // once.
        if (!made_.insert(name).second) return;
        const fs::path r = root_->path();
        if (name == "ts") {
            makeSet(r / "ts", {}, "seg%03d.ts");
        } else if (name == "fmp4") {
            makeSet(r / "fmp4", {"-hls_segment_type", "fmp4"}, "seg%03d.m4s");
        } else if (name == "aes_iv" || name == "aes_no_iv_line") {
            // Created here as well as in makeSet, because the key files must be in place before
            // ffmpeg runs.
            fs::create_directories(r / name);
            writeFile(r / name / "key.bin", hexToBytes(kKeyHex));
            // ffmpeg reads this file by line: the key URI to write into the playlist, the local
            // path of the key, and optionally the IV. The URI is relative, so the key is fetched
            // from beside the playlist. Without the third line the playlist still carries an IV,
            // as the AES test expects.
            writeFile(r / name / "keyinfo", "key.bin\n" + (r / name / "key.bin").string() + "\n" +
                                                (name == "aes_iv" ? kIvHex + "\n" : ""));
            makeSet(r / name, {"-hls_key_info_file", (r / name / "keyinfo").string()}, "seg%03d.ts");
        } else if (name == "aes_derived") {
            // Builds the clear set first if no test step has asked for it yet.
            need("ts");
            makeDerivedIvSet(r / "ts", r / "aes_derived");
        } else if (name == "single") {
            // Puts all segments into one file, which the playlist then addresses by byte ranges.
            makeSet(r / "single", {"-hls_flags", "single_file"}, "all.ts");
        } else if (name == "master") {
            // Two output streams, one with video and one with audio, tied together by the group
            // "aud". ffmpeg replaces %v with 0 and 1, which gives the folders stream_0 and
            // stream_1 that the master test reads.
            makeSet(r / "master",
                    {"-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,language:en", "-master_pl_name",
                     "master.m3u8"},
                    "stream_%v/seg%03d.ts", true, "stream_%v/index.m3u8");
        }
    }

    // The video path stays empty and audio stays unset when the plan has no such track. The files
    // lie in the test's work folder under fixed names, so a second download in one test overwrites
    // the first one's: finish the checks on one result before starting the next.
    struct Joined {
        SegmentPlan plan;
        fs::path video;
        std::optional<fs::path> audio;
    };

    // The body of a 200 answer (a 206 for a range) through the core's HTTP
    // client; any other status fails the fetch.
    std::string fetch(const Url& url, const std::optional<HlsByteRange>& range = std::nullopt) {
        const HTTPResponse response = client_.data(HTTPRequest{url, {}, range, "GET", std::nullopt}, {});
        // A plain 200 to a range request would mean the whole file came back, so it is refused
        // rather than stored as one segment.
        if (response.status != (range ? 206 : 200)) {
            throw std::runtime_error("status " + std::to_string(response.status) + " for " + url.toString());
        }
        return response.data;
    }

    // Reads, plans, fetches, decrypts and joins one playlist's selection.
    Joined download(const std::string& playlistPath, const Selection& selection) {
        const Url url = *Url::parse(server_->url("/" + playlistPath));
        // The URL is passed along with the body because the references inside are relative to it.
        const HlsPlaylist playlist = HlsParser::parse(fetch(url), url);
        Joined joined;
        if (const auto* master = std::get_if<HlsMaster>(&playlist)) {
            SegmentPlanner::MediaByUrl byUrl;
            for (const Url& mediaUrl : SegmentPlanner::requiredPlaylists(*master, selection)) {
                // Parsed against its own URL, not the master's: segments of stream_0 lie in that
                // folder. std::get throws if the answer is another master.
                auto media = std::get<HlsMedia>(HlsParser::parse(fetch(mediaUrl), mediaUrl));
                EXPECT_TRUE(media.isVOD());
                // The planner looks playlists up by this same text.
                byUrl[mediaUrl.toString()] = std::move(media);
            }
            joined.plan = SegmentPlanner::planHLS(*master, byUrl, selection);
        } else {
            joined.plan = SegmentPlanner::planHLS(std::nullopt, std::get<HlsMedia>(playlist),
                                                  std::nullopt, selection, url);
        }
        const fs::path out = work_.path();
        std::map<std::string, std::string> keys;  // fetched once per key URL
        // Init segments are part of this list; join below reads them back from disk, so they have
        // to be written here like the rest.
        for (const PlannedSegment& piece : joined.plan.allMedia()) {
            std::string bytes = fetch(*Url::parse(piece.url.view()), piece.byteRange);
            if (piece.expectedBytes) {
                // Compared before decryption, because the range counts encrypted bytes and
                // removing the padding makes the data shorter.
                EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), *piece.expectedBytes);
            }
            if (const HlsKey::Aes128* aes = piece.key.asAes128()) {
                // A new map entry starts out empty, which marks a key not fetched yet; later
                // pieces under the same URL reuse the bytes.
                auto& key = keys[aes->uri.toString()];
                if (key.empty()) key = fetch(aes->uri);
                // Takes both the key line's IV, which may be unset, and the sequence number. The
                // aes_derived set has no IV, so there the sequence number alone must give the
                // right one.
                const auto iv = Aes128Identity::iv(aes->iv, piece.mediaSequence);
                const auto plain = Aes128Identity::decrypt(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), iv);
                bytes.assign(plain.begin(), plain.end());
            }
            // Names are unique within a plan through track letter and index, so both tracks can
            // share one folder.
            writeFile(out / piece.outputName, bytes);
        }
        const auto join = [&](char letter, const std::vector<PlannedSegment>& pieces) {
            // Init segments mean fragmented MP4 and their absence a transport stream. The choice
            // is made for the plan as a whole, not per track.
            const bool fragmented = !joined.plan.initSegments.empty();
            const fs::path file = out / (std::string(1, letter) + (fragmented ? "_joined.mp4" : "_joined.ts"));
            std::ofstream joinedFile(file, std::ios::binary);
            for (const auto& init : joined.plan.initSegments) {
                // The init segment goes before the media, since fragments cannot be decoded
                // without the track description it holds. The letter test keeps the other track's
                // init segment out of this file.
                if (init.outputName[0] == letter) joinedFile << readFile(out / init.outputName);
            }
            // Both formats allow plain joining of bytes in playlist order. The stream closes as
            // the lambda returns, so the data is on disk before a decoder opens the file.
            for (const auto& piece : pieces) joinedFile << readFile(out / piece.outputName);
            return file;
        };
        if (!joined.plan.video.empty()) joined.video = join('v', joined.plan.video);
        if (!joined.plan.audio.empty()) joined.audio = join('a', joined.plan.audio);
        return joined;
    }

    // Per stream, the size and digest of every decoded frame.
    static std::map<std::string, std::vector<std::string>> frames(const std::string& input) {
        // The input may be a file or a playlist URL. In the second case ffmpeg does its own
        // fetching, decrypting and joining, which makes it an independent reference.
        const auto result = runTool({"ffmpeg", "-hide_banner", "-v", "error", "-i", input, "-map", "0",
                                        "-f", "framemd5", "-"});
        EXPECT_EQ(result.exitStatus, 0) << input << ": " << result.err;
        std::map<std::string, std::vector<std::string>> byStream;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, ',');) {
                // ffmpeg pads its columns with spaces, so the leading ones are cut to make the
                // fields comparable.
                fields.push_back(cell.substr(cell.find_first_not_of(' ')));
            }
            // The fields are stream index, two timestamps, duration, size and digest. Times are
            // left out, so the comparison rests on content and order alone. A 160x120 yuv420p
            // frame has 160 * 120 * 1.5 = 28800 bytes, so a video line yields "28800" followed by
            // its digest.
            if (fields.size() == 6) byStream[fields[0]].push_back(fields[4] + " " + fields[5]);
        }
        return byStream;
    }

    // The codec types of the file's streams in index order, one a line.
    // Programs of a transport stream list their streams again; each index
    // counts once.
    static std::string streamTypes(const fs::path& file) {
        const auto result = runTool({"ffprobe", "-v", "error", "-show_entries",
                                        "stream=index,codec_type", "-of", "csv=p=0", file.string()});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        std::map<int, std::string> byIndex;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t comma = line.find(',');
            if (comma == std::string::npos) continue;
            // A line such as "0,video" becomes index 0 with type "video". A repeated index
            // overwrites its entry, and the ordered map sorts the result.
            byIndex[std::stoi(line.substr(0, comma))] = line.substr(comma + 1);
        }
        std::string types;
        for (const auto& [index, type] : byIndex) types += type + "\n";
        return types;
    }

    void expectSameFrames(const fs::path& joined, const std::string& referencePlaylist) {
        const auto mine = frames(joined.string());
        // Without this, two decodes that both yielded nothing would compare as equal and the test
        // would pass.
        EXPECT_FALSE(mine.empty());
        EXPECT_EQ(mine, frames(server_->url("/" + referencePlaylist))) << referencePlaylist;
    }

    static std::unique_ptr<TempFolder> root_;
    static std::unique_ptr<NginxServer> server_;
    static std::string setupError_;
    static std::set<std::string> made_;
    // Fresh for each test, unlike the shared folder, so that pieces with the same names from
    // different tests do not mix.
    TempFolder work_;
    SystemHTTPClient client_;
};

std::unique_ptr<TempFolder> SegmentPlannerVodTest::root_;
std::unique_ptr<NginxServer> SegmentPlannerVodTest::server_;
std::string SegmentPlannerVodTest::setupError_;
std::set<std::string> SegmentPlannerVodTest::made_;

TEST_F(SegmentPlannerVodTest, TransportStreamSegments) {
    need("ts");
    const Joined j = download("ts/index.m3u8", Selection{});
    // Five seconds cut every two give three segments.
    EXPECT_EQ(j.plan.video.size(), 3u);
    EXPECT_EQ(j.plan.video[0].outputName, "v_000000.ts");
    // Picture and tone share each segment here, so the one joined file must hold both streams.
    EXPECT_EQ(streamTypes(j.video), "video\naudio\n");
    expectSameFrames(j.video, "ts/index.m3u8");
}

TEST_F(SegmentPlannerVodTest, FragmentedMp4Segments) {
    need("fmp4");
    const Joined j = download("fmp4/index.m3u8", Selection{});
    // Asserted before the element is read, as an empty list would make the access below undefined.
    ASSERT_EQ(j.plan.initSegments.size(), 1u);
    EXPECT_EQ(j.plan.initSegments[0].outputName, "v_init.mp4");
    EXPECT_EQ(j.plan.video.at(0).outputName, "v_000000.m4s");
    EXPECT_EQ(streamTypes(j.video), "video\naudio\n");
    expectSameFrames(j.video, "fmp4/index.m3u8");
}

TEST_F(SegmentPlannerVodTest, Aes128Segments) {
    const struct {
        std::string set;
        // Whether the playlist states an IV. It separates the two ways to obtain one: read from
        // the key line, or derived from the sequence number.
        bool explicitIV;
    } cases[] = {{"aes_iv", true}, {"aes_no_iv_line", true}, {"aes_derived", false}};
    for (const auto& c : cases) need(c.set);
    need("ts");
    // Decoded once and compared with each encrypted set in turn.
    const auto reference = frames(server_->url("/ts/index.m3u8"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        const Joined j = download(c.set + "/index.m3u8", Selection{});
        const HlsKey::Aes128* key = j.plan.video.at(0).key.asAes128();
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->iv.has_value(), c.explicitIV);
        EXPECT_EQ(streamTypes(j.video), "video\naudio\n");
        // The clear TS set is the reference: same encoder run, same frames.
        EXPECT_EQ(frames(j.video.string()), reference);
        // The second comparison lets ffmpeg decrypt the same playlist, so a badly made set shows
        // up apart from a fault in the core's decryption.
        expectSameFrames(j.video, c.set + "/index.m3u8");
    }
    // Just the plan is used here. Index 1 must carry 5 + 1 = 6, which proves that counting starts
    // at the playlist's own number.
    EXPECT_EQ(download("aes_derived/index.m3u8", Selection{}).plan.video.at(1).mediaSequence,
              kDerivedSequenceStart + 1);
}

TEST_F(SegmentPlannerVodTest, ByteRangesOfASingleFile) {
    need("single");
    const Joined j = download("single/index.m3u8", Selection{});
    ASSERT_EQ(j.plan.video.size(), 3u);
    EXPECT_EQ(j.plan.video[0].byteRange->offset, 0);
    // The second range starts where the first ends, so no byte is skipped or read twice between
    // them.
    EXPECT_EQ(j.plan.video[1].byteRange->offset, j.plan.video[0].byteRange->length);
    // Equal sizes show that the three ranges together cover the whole file up to its last byte.
    EXPECT_EQ(fs::file_size(j.video), fs::file_size(root_->path() / "single" / "all.ts"));
    expectSameFrames(j.video, "single/index.m3u8");
}

TEST_F(SegmentPlannerVodTest, MasterWithAnAudioGroup) {
    need("master");
    const Joined j = download("master/master.m3u8", Selection{});
    // 120 is the height of the test picture, and ffmpeg names the group "group_aud" in the master
    // playlist it writes.
    EXPECT_EQ(j.plan.format.id, "video:120+audio:group_aud");
    ASSERT_TRUE(j.audio);
    EXPECT_EQ(j.plan.audio.at(0).outputName, "a_000000.ts");
    // One stream in each file shows that the tracks were kept apart, not muxed.
    EXPECT_EQ(streamTypes(j.video), "video\n");
    EXPECT_EQ(streamTypes(*j.audio), "audio\n");
    expectSameFrames(j.video, "master/stream_0/index.m3u8");
    expectSameFrames(*j.audio, "master/stream_1/index.m3u8");

    // This download writes a_joined.ts again, which is why the checks on the first result come
    // before it.
    const Joined audioOnly = download("master/master.m3u8", Selection{Selection::Mode::audioOnly, {}, {}});
    EXPECT_EQ(audioOnly.plan.format.id, "audio:group_aud");
    EXPECT_TRUE(audioOnly.plan.video.empty());
    ASSERT_TRUE(audioOnly.audio);
    expectSameFrames(*audioOnly.audio, "master/stream_1/index.m3u8");
}

}  // namespace
}  // namespace tavro
