/*
 * Checks how MediaEditor turns ffprobe's JSON into stream summaries and chapter lists. The first
 * tests feed literal strings to the parsers and need no tools; the later ones run ffprobe on small
 * files that ffmpeg makes on the spot, and are skipped when either tool is absent. Errors are
 * mostly compared as one string of kind and message, so a change in either fails a test. The last
 * test ties the combined probe to the two separate ones, which must agree with it.
 */
#include "core/media/media_probe.h"

#include <gtest/gtest.h>

#include "core/media/media_chapter.h"
#include "core/model/engine_error.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::runFfmpeg;

// Flattens an EngineError of whatever kind, not just unsupported: the "remux: ..." expectations
// below come through here too. Other exceptions pass through to the test.
std::string unsupportedMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const EngineError& error) {
        // The left operand is a plain char pointer, so the name has to end in a null character for
        // the concatenation to stop there.
        return caseName(error.kind()).data() + std::string(": ") + error.message();
    }
    // Makes a missing error show up as a readable mismatch against the expected sentence.
    return "no error";
}

TEST(MediaInspectionTest, StreamSummaryReadsOnlyWhatCounts) {
    struct Case {
        const char* json;
        // Initialised in the order duration, video, audio, attached picture.
        MediaStreamSummary expected;
    };
    // Durations may be numbers or strings, even padded ones: " 42.5\n" gives 42.5. A usable format
    // duration beats the streams, so 13 wins over a stream's 99. "N/A", "inf" and "nan" leave the
    // duration empty and do not fail the parse.
    const Case cases[] = {
        // Cover picture beside audio: audio only.
        {R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","disposition":{"attached_pic":1}}]})",
         {std::nullopt, false, true, true}},
        // Capitalised type counts; a string "1" is no attached picture.
        {R"({"streams":[{"codec_type":"Video","disposition":{"attached_pic":"1"}}]})", {std::nullopt, true, false, false}},
        // Zero format duration: the longest stream wins.
        {R"({"streams":[{"codec_type":"video","duration":"12.48"},{"codec_type":"audio","duration":12.5}],"format":{"duration":"0"}})",
         {12.5, true, true, false}},
        {R"({"streams":[{"codec_type":"audio","duration":"99"}],"format":{"duration":13}})", {13.0, false, true, false}},
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":" 42.5\n"}})", {42.5, false, true, false}},
        {R"({"streams":[{"codec_type":"audio","duration":"N/A"}],"format":{"duration":"inf"}})", {std::nullopt, false, true, false}},
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"nan"}})", {std::nullopt, false, true, false}},
        // A stream list holding a non-object reads as empty... plus a typeless stream still gives its duration.
        {R"({"streams":[{"duration":"7"},{"codec_type":"audio"}]})", {7.0, false, true, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaEditor::parseStreamSummary(c.json), c.expected) << c.json;

    // Shared by three inputs: no stream list at all, a cover picture without audio, and a list
    // spoiled by a number.
    const std::string noStreams = "unsupported: No playable video or audio streams were found in this file.";
    EXPECT_EQ(unsupportedMessage([] { MediaEditor::parseStreamSummary("{}"); }), noStreams);
    EXPECT_EQ(unsupportedMessage([] {
                  MediaEditor::parseStreamSummary(
                      R"({"streams":[{"codec_type":"video","disposition":{"attached_pic":1}}]})");
              }),
              noStreams);
    // The stray 3 discards the valid audio stream before it as well.
    EXPECT_EQ(unsupportedMessage([] { MediaEditor::parseStreamSummary(R"({"streams":[{"codec_type":"audio"}, 3]})"); }),
              noStreams);
    // Valid JSON of the wrong shape gives an EngineError, while text that does not parse, empty or
    // cut short, gives a JsonDecodeError.
    EXPECT_EQ(unsupportedMessage([] { MediaEditor::parseStreamSummary("[]"); }), "remux: Could not inspect media streams.");
    EXPECT_THROW(MediaEditor::parseStreamSummary(""), JsonDecodeError);
    EXPECT_THROW(MediaEditor::parseStreamSummary("{\"streams\":"), JsonDecodeError);
}

TEST(MediaInspectionTest, ChaptersSkipInvalidOnesWithoutGapsInIds) {
    // Four of the six entries must go: one lasts only 0.05 s, one starts below zero, one has a
    // start that is no number, and one ends before it starts.
    const auto chapters = MediaEditor::parseChapters(R"({"chapters":[
        {"start_time":"0","end_time":"10","tags":{"title":"  Intro\u0007 "}},
        {"start_time":"10","end_time":"10.05"},
        {"start_time":"-1","end_time":"3"},
        {"start_time":"x","end_time":"3"},
        {"start_time":"10.05","end_time":20,"tags":{"title":"\t\n"}},
        {"start_time":"30","end_time":"25"}]})");
    // Ids and fallback titles count the kept chapters, not the input positions: the fifth entry
    // becomes id 1, and its blank title becomes "Chapter 2". The first title loses its spaces and
    // its control character.
    const std::vector<MediaChapter> expected = {{0, "Intro", 0, 10}, {1, "Chapter 2", 10.05, 20}};
    EXPECT_EQ(chapters, expected);

    EXPECT_TRUE(MediaEditor::parseChapters("{}").empty());
    // As with streams, one non-object voids the whole list, but an empty chapter list is a valid
    // answer and no error.
    EXPECT_TRUE(MediaEditor::parseChapters(R"({"chapters":[{"start_time":0,"end_time":5},"x"]})").empty());
    EXPECT_EQ(unsupportedMessage([] { MediaEditor::parseChapters("[1]"); }), "remux: Could not inspect media chapters.");

    // Pins the written form, key names included: a whole double keeps its fraction, so 20 is
    // written as 20.0. Reading it back must give an equal chapter.
    Json json = expected[1];
    EXPECT_EQ(json.dump(), R"({"endSeconds":20.0,"id":1,"startSeconds":10.05,"title":"Chapter 2"})");
    EXPECT_EQ(json.get<MediaChapter>(), expected[1]);
    // A missing endSeconds is an error and is not filled with a default.
    EXPECT_THROW(Json::parse(R"({"id":1,"title":"x","startSeconds":1})").get<MediaChapter>(), JsonDecodeError);
}

// A demuxer name can be a comma-separated list of aliases, as in the two negative cases. The three
// positive ones read lists that point to other media.
TEST(MediaInspectionTest, PlaylistDemuxersAreRecognised) {
    EXPECT_TRUE(MediaEditor::isPlaylistFormat("hls"));
    EXPECT_TRUE(MediaEditor::isPlaylistFormat("concat"));
    EXPECT_TRUE(MediaEditor::isPlaylistFormat("dash"));
    EXPECT_FALSE(MediaEditor::isPlaylistFormat("mov,mp4,m4a,3gp,3g2,mj2"));
    EXPECT_FALSE(MediaEditor::isPlaylistFormat("matroska,webm"));
}

class MediaInspectionProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto tool = testkit::findTool("ffprobe");
        // ffmpeg is only looked up here, since the helpers run it to make the inputs; ffprobe's
        // path is kept because MediaEditor takes it as an argument. A skip in SetUp keeps the test
        // body from running.
        if (!tool || !testkit::findTool("ffmpeg")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ffprobe = *tool;
    }
    fs::path ffprobe;
    TempFolder folder;
};

TEST_F(MediaInspectionProbeTest, ReadsRealFilesWithChaptersCoverArtAndAudioOnly) {
    ASSERT_TRUE(testkit::makeTestMedia(folder / "plain.mp4", 3));
    // TIMEBASE=1/1000 makes START and END milliseconds, so the chapters cover 0 to 1, 1 to 2 and 2
    // to 3 s. The third has no title, to bring out the fallback "Chapter 3".
    testkit::writeFile(folder / "meta.txt",
                            ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Middle\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\n");
    // Input 1 is the text file, so tags and chapters come from it and the streams from the movie,
    // copied without encoding them again.
    ASSERT_TRUE(runFfmpeg({"-i", (folder / "plain.mp4").string(), "-i", (folder / "meta.txt").string(), "-map_metadata",
                           "1", "-map_chapters", "1", "-c", "copy", (folder / "chapters.mp4").string()}));
    const auto chapters = MediaEditor::probeChapters(folder / "chapters.mp4", ffprobe);
    // Stops the test here on a wrong count, because the lines below index up to 2.
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_EQ(chapters[0].title, "Intro");
    EXPECT_EQ(chapters[1].title, "Middle");
    EXPECT_EQ(chapters[2].title, "Chapter 3");
    EXPECT_NEAR(chapters[2].startSeconds, 2.0, 0.01);
    EXPECT_NEAR(chapters[2].endSeconds, 3.0, 0.01);

    const auto video = MediaEditor::probeStreamsAndDuration(folder / "chapters.mp4", ffprobe);
    EXPECT_TRUE(video.hasVideo && video.hasAudio && !video.hasAttachedPic);
    ASSERT_TRUE(video.durationSeconds);
    // Audio is coded in whole frames, so the length need not be exactly 3 s.
    EXPECT_NEAR(*video.durationSeconds, 3.0, 0.2);

    // The picture is a single MJPEG frame marked attached_pic. It is stored as a video stream, yet
    // the file must still count as audio only.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=0.1", "-frames:v",
                           "1", "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v:0",
                           "attached_pic", (folder / "cover.mp3").string()}));
    const auto cover = MediaEditor::probeStreamsAndDuration(folder / "cover.mp3", ffprobe);
    EXPECT_EQ(cover.hasAttachedPic, true);
    EXPECT_TRUE(cover.isAudioOnly());

    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", (folder / "song.m4a").string()}));
    const auto song = MediaEditor::probeStreamsAndDuration(folder / "song.m4a", ffprobe);
    EXPECT_TRUE(song.isAudioOnly());
    EXPECT_FALSE(song.hasAttachedPic);
    EXPECT_TRUE(MediaEditor::probeChapters(folder / "song.m4a", ffprobe).empty());
}

TEST_F(MediaInspectionProbeTest, MissingAndUnreadableFiles) {
    // The ffprobe path does not exist either, yet the missing media file is what gets reported, so
    // that check has to come before the tool is started.
    EXPECT_EQ(unsupportedMessage([&] { MediaEditor::probeStreamsAndDuration(folder / "none.mp4", "/nonexistent/ffprobe"); }),
              "unsupported: The selected media file could not be found.");
    testkit::writeFile(folder / "junk.mp4", "not media at all");
    // Here ffprobe does run and fails; the sentence is a general one that carries none of
    // ffprobe's own output.
    EXPECT_EQ(unsupportedMessage([&] { MediaEditor::probeStreamsAndDuration(folder / "junk.mp4", ffprobe); }),
              "unsupported: The media helper could not complete this request. Check the source and installed helpers.");
    // A name that looks like a protocol is still read as a local file.
    fs::create_directories(folder / "http:");
    ASSERT_TRUE(testkit::makeTestMedia(folder / "http:" / "x.mp4", 1));
    EXPECT_TRUE(MediaEditor::probeStreamsAndDuration(folder / "http:" / "x.mp4", ffprobe).hasVideo);
}

TEST_F(MediaInspectionProbeTest, OneRunGivesTheStreamsAndTheChaptersOfTheSeparateRuns) {
    ASSERT_TRUE(testkit::makeTestMedia(folder / "plain.mp4", 2));
    testkit::writeFile(folder / "meta.txt", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
    ASSERT_TRUE(runFfmpeg({"-i", (folder / "plain.mp4").string(), "-i", (folder / "meta.txt").string(), "-map_metadata",
                           "1", "-map_chapters", "1", "-c", "copy", (folder / "chapters.mp4").string()}));
    // Compares a file given chapters and the plain one it was made from, so the combined run is
    // held to the separate ones for both.
    for (const char* name : {"chapters.mp4", "plain.mp4"}) {
        const auto both = MediaEditor::probeStreamsAndChapters(folder / name, ffprobe);
        EXPECT_EQ(both.summary, MediaEditor::probeStreamsAndDuration(folder / name, ffprobe)) << name;
        EXPECT_EQ(both.chapters, MediaEditor::probeChapters(folder / name, ffprobe)) << name;
    }
    // The equality above would also hold if both ways lost the chapters, so the count is pinned
    // too.
    EXPECT_EQ(MediaEditor::probeStreamsAndChapters(folder / "chapters.mp4", ffprobe).chapters.size(), 2u);

    testkit::writeFile(folder / "junk.mp4", "not media at all");
    // Only agreement is asked for here; the wording is pinned in the previous test.
    EXPECT_EQ(unsupportedMessage([&] { MediaEditor::probeStreamsAndChapters(folder / "junk.mp4", ffprobe); }),
              unsupportedMessage([&] { MediaEditor::probeStreamsAndDuration(folder / "junk.mp4", ffprobe); }));
    EXPECT_EQ(unsupportedMessage([&] { MediaEditor::probeStreamsAndChapters(folder / "none.mp4", ffprobe); }),
              "unsupported: The selected media file could not be found.");
}

}  // namespace
}  // namespace tavro
