#include "core/model/probe_format_limits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace ProbeFormats;

Format videoFormat(std::string id, std::optional<std::int64_t> height = 720,
                   MediaKind kind = MediaKind::hls) {
    Format format;
    format.id = std::move(id);
    format.kind = kind;
    format.height = height;
    format.hasVideo = true;
    format.hasAudio = true;
    return format;
}

Format audioFormat(std::string id, std::optional<std::int64_t> height = std::nullopt) {
    Format format;
    format.id = std::move(id);
    format.kind = MediaKind::hls;
    format.height = height;
    format.hasAudio = true;
    return format;
}

SubtitleTrack track(std::string code, std::optional<std::string> name = std::nullopt) {
    return SubtitleTrack{std::move(code), std::move(name), false};
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Runs `body` and reports whether it threw exactly the validation failure.
bool refused(const std::function<void()>& body) {
    try {
        body();
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::badManifest(std::string(invalidMessage)));
        return true;
    }
    return false;
}

TEST(ProbeFormatLimitsTest, ConstantsHoldTheirValues) {
    EXPECT_EQ(maximumCount, 512u);
    EXPECT_EQ(maximumSubtitleCount, 256u);
    EXPECT_EQ(maximumTextBytes, 256u);
    EXPECT_EQ(maximumManifestBytes, 0x800000);
    EXPECT_EQ(maximumDumpBytes, 8388608);
    EXPECT_EQ(maximumErrorBytes, 0x10000);
    EXPECT_EQ(timeoutSeconds, 60.0);
    EXPECT_EQ(maximumSafeInteger, (std::int64_t{1} << 53) - 1);
    EXPECT_EQ(maximumEncodedBytes, 0xFF000u);
}

TEST(ProbeFormatLimitsTest, FormatCount) {
    std::vector<Format> formats;
    for (int i = 0; i < 512; ++i) {
        formats.push_back(videoFormat("f" + std::to_string(i)));
    }
    EXPECT_EQ(validate(formats, MediaKind::hls), formats);
    formats.push_back(videoFormat("one-more"));
    EXPECT_TRUE(refused([&] { validate(formats, std::nullopt); }));
    EXPECT_TRUE(validate(std::vector<Format>{}, MediaKind::dash).empty());
}

TEST(ProbeFormatLimitsTest, ExpectedKind) {
    struct Case {
        const char* name;
        std::optional<MediaKind> kind;
        std::vector<MediaKind> formatKinds;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"hls matches", MediaKind::hls, {MediaKind::hls, MediaKind::hls}, true},
        {"dash under hls", MediaKind::hls, {MediaKind::hls, MediaKind::dash}, false},
        {"page under smooth", MediaKind::smooth, {MediaKind::page}, true},
        {"smooth under smooth", MediaKind::smooth, {MediaKind::smooth}, false},
        {"page under hds", MediaKind::hds, {MediaKind::page}, true},
        {"page under page", MediaKind::page, {MediaKind::page}, true},
        {"page under progressive", MediaKind::progressive, {MediaKind::page}, false},
        {"file under file", MediaKind::file, {MediaKind::file}, true},
        {"absent kind, any mix", std::nullopt,
         {MediaKind::hls, MediaKind::dash, MediaKind::page, MediaKind::file}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Format> formats;
        for (MediaKind kind : c.formatKinds) {
            formats.push_back(videoFormat("id", 720, kind));
        }
        EXPECT_EQ(refused([&] { validate(formats, c.kind); }), !c.passes);
    }
}

TEST(ProbeFormatLimitsTest, FieldLimits) {
    struct Case {
        const char* name;
        std::function<void(Format&)> change;
        bool passes;
    };
    constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
    const std::string threeByte = "\u20AC";  // euro sign, 3 bytes in UTF-8
    const std::vector<Case> cases = {
        {"baseline", [](Format&) {}, true},
        {"empty id", [](Format& f) { f.id.clear(); }, false},
        {"id of 256 bytes", [](Format& f) { f.id = std::string(256, 'a'); }, true},
        {"id of 257 bytes", [](Format& f) { f.id = std::string(257, 'a'); }, false},
        {"id of 85 three-byte characters", [&](Format& f) { f.id = repeated(threeByte, 85); },
         true},
        {"id of 86 three-byte characters", [&](Format& f) { f.id = repeated(threeByte, 86); },
         false},
        {"height 0", [](Format& f) { f.height = 0; }, false},
        {"height 1", [](Format& f) { f.height = 1; }, true},
        {"height 16384", [](Format& f) { f.height = 16384; }, true},
        {"height 16385", [](Format& f) { f.height = 16385; }, false},
        {"negative height", [=](Format& f) { f.height = int64Min; }, false},
        {"no height", [](Format& f) { f.height.reset(); }, true},
        {"width 0", [](Format& f) { f.width = 0; }, true},
        {"width -1", [](Format& f) { f.width = -1; }, false},
        {"width 2^53-1", [](Format& f) { f.width = maximumSafeInteger; }, true},
        {"width 2^53", [](Format& f) { f.width = maximumSafeInteger + 1; }, false},
        {"bandwidth -1", [](Format& f) { f.bandwidth = -1; }, false},
        {"bandwidth 2^53-1", [](Format& f) { f.bandwidth = maximumSafeInteger; }, true},
        {"bandwidth 2^53", [](Format& f) { f.bandwidth = maximumSafeInteger + 1; }, false},
        {"empty codecs and language",
         [](Format& f) {
             f.videoCodec = "";
             f.audioCodec = "";
             f.language = "";
         },
         true},
        {"video codec 256", [](Format& f) { f.videoCodec = std::string(256, 'v'); }, true},
        {"video codec 257", [](Format& f) { f.videoCodec = std::string(257, 'v'); }, false},
        {"audio codec 257", [](Format& f) { f.audioCodec = std::string(257, 'a'); }, false},
        {"language 257", [](Format& f) { f.language = std::string(257, 'l'); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Format> formats = {videoFormat("ok")};
        c.change(formats[0]);
        // A bad format anywhere in the list refuses the whole list.
        formats.insert(formats.begin(), videoFormat("first"));
        EXPECT_EQ(refused([&] { validate(formats, MediaKind::hls); }), !c.passes);
    }
}

template <class T>
std::size_t encodedSize(const T& value) {
    return nlohmann::json(value).dump().size();
}

// Individually valid formats whose JSON array is exactly `target` bytes.
// Control characters are written as six-byte escapes, which lets 512 valid
// formats outgrow the message budget at all.
std::vector<Format> formatsEncodingTo(std::size_t target) {
    const std::string escaped(200, '\x01');
    Format bulky = videoFormat("bulky");
    bulky.videoCodec = escaped;
    bulky.audioCodec = escaped;
    bulky.language = escaped;
    Format filler = videoFormat("filler");
    filler.videoCodec = "";
    filler.audioCodec = "";
    filler.language = "";

    // An array of n elements costs 2 + their sizes + (n - 1) commas.
    const std::size_t bulkySize = encodedSize(bulky) + 1;
    const std::size_t fillerSize = encodedSize(filler) + 2;
    const std::size_t count = (target - fillerSize) / bulkySize;
    std::vector<Format> formats(count, bulky);
    formats.push_back(filler);
    std::size_t deficit = target - encodedSize(formats);

    Format& last = formats.back();
    for (std::string* field : {&*last.videoCodec, &*last.audioCodec, &*last.language}) {
        while (field->size() < maximumTextBytes && deficit >= 6) {
            field->push_back('\x01');
            deficit -= 6;
        }
    }
    for (std::string* field : {&*last.videoCodec, &*last.audioCodec, &*last.language, &last.id}) {
        while (field->size() < maximumTextBytes && deficit > 0) {
            field->push_back('a');
            --deficit;
        }
    }
    EXPECT_EQ(encodedSize(formats), target);
    return formats;
}

TEST(ProbeFormatLimitsTest, EncodedSizeOfFormats) {
    const std::vector<Format> atLimit = formatsEncodingTo(maximumEncodedBytes);
    ASSERT_LE(atLimit.size(), maximumCount);
    EXPECT_EQ(validate(atLimit, MediaKind::hls), atLimit);

    const std::vector<Format> overLimit = formatsEncodingTo(maximumEncodedBytes + 1);
    ASSERT_LE(overLimit.size(), maximumCount);
    EXPECT_TRUE(refused([&] { validate(overLimit, MediaKind::hls); }));

    // Text that is not UTF-8 cannot be written as JSON; that error is passed
    // on rather than turned into the size failure.
    const std::vector<Format> broken = {videoFormat("bad\xFF")};
    EXPECT_THROW(validate(broken, std::nullopt), nlohmann::json::exception);
}

TEST(ProbeFormatLimitsTest, EncodedSizeOfProbeResult) {
    const std::size_t wrapper = encodedSize(ProbeResult{}) - encodedSize(std::vector<Format>{});
    const std::vector<Format> formats = formatsEncodingTo(maximumEncodedBytes - wrapper);
    EXPECT_EQ(validate(formats, {}, std::nullopt), (ProbeResult{formats, {}}));

    // Each list passes alone; together they exceed the budget.
    EXPECT_TRUE(refused([&] { validate(formats, {track("en")}, std::nullopt); }));
    EXPECT_FALSE(refused([&] { validateSubtitles({track("en")}); }));
    EXPECT_FALSE(refused([&] { validate(formats, std::nullopt); }));
}

TEST(ProbeFormatLimitsTest, SubtitleCodes) {
    struct Case {
        std::string code;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"en", true},
        {"eng", true},
        {"pt-BR", true},
        {"zh-Hant-TW", true},
        {"EN", true},
        {"sr-Latn-RS", true},
        {"en-12345678", true},
        {"e", false},
        {"", false},
        {"engl", false},
        {"pt_BR", false},
        {"eng-x", false},
        {" en", false},
        {"en ", false},
        {"en\n", false},
        {"en-123456789", false},
        {"\u00E9n", false},
        {"en-" + std::string(32, 'a'), false},
        // 35 bytes that fit the pattern pass; 36 fail on length alone.
        {"en" + repeated("-abcdefgh", 3) + "-abcde", true},
        {"en" + repeated("-abcdefgh", 3) + "-abcdef", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(isValidSubtitleCode(c.code), c.valid);
        EXPECT_EQ(refused([&] { validateSubtitles({track("en"), track(c.code)}); }), !c.valid);
    }
    EXPECT_EQ(("en" + repeated("-abcdefgh", 3) + "-abcde").size(), 35u);
}

TEST(ProbeFormatLimitsTest, SubtitleListLimits) {
    std::vector<SubtitleTrack> tracks(256, track("en", "English"));
    EXPECT_EQ(validateSubtitles(tracks), tracks);
    tracks.push_back(track("de"));
    EXPECT_TRUE(refused([&] { validateSubtitles(tracks); }));

    EXPECT_FALSE(refused([] { validateSubtitles({track("en", std::string(256, 'n'))}); }));
    EXPECT_TRUE(refused([] { validateSubtitles({track("en", std::string(257, 'n'))}); }));
    EXPECT_FALSE(refused([] { validateSubtitles({track("en", "")}); }));
}

TEST(ProbeFormatLimitsTest, ProbeResultValidation) {
    const std::vector<Format> formats = {videoFormat("v1"), audioFormat("a1")};
    const std::vector<SubtitleTrack> subtitles = {track("en", "English"), track("pt-BR")};
    EXPECT_EQ(validate(formats, subtitles, MediaKind::hls), (ProbeResult{formats, subtitles}));

    EXPECT_TRUE(refused([&] { validate(formats, {track("e")}, MediaKind::hls); }));
    EXPECT_TRUE(refused([&] { validate(formats, subtitles, MediaKind::dash); }));
}

TEST(ProbeFormatLimitsTest, Heights) {
    Format flatVideo = videoFormat("v0", 0);
    Format tallVideo = videoFormat("v9", 16385);
    Format noHeight = videoFormat("vn", std::nullopt);
    const std::vector<Format> formats = {
        videoFormat("a", 720), videoFormat("b", 1080), videoFormat("c", 720),
        audioFormat("d", 480), flatVideo,              tallVideo,
        noHeight,              videoFormat("e", 16384),
    };
    struct Case {
        std::optional<std::int64_t> maximum;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {16384, 1080, 720}},
        {1080, {1080, 720}},
        {720, {720}},
        {100, {}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum.value_or(-999));
        EXPECT_EQ(heights(formats, c.maximum), c.expected);
    }
    EXPECT_TRUE(heights({}, std::nullopt).empty());
}

TEST(ProbeFormatLimitsTest, SafeMessages) {
    const std::string couldNotFinish =
        "Quality check could not finish. Try again, or play the source in your browser and save "
        "through the extension.";
    const std::string withinLimits =
        "Quality check could not finish within its limits. Try again, or use the browser "
        "extension.";
    const std::string signIn =
        "For sign-in or expired links, play the source in your browser and save through the "
        "extension.";
    const std::string secretUrl = "https://user:pw@example.test/video?token=secret";
    const std::vector<std::pair<EngineError, std::string>> cases = {
        {EngineError::drm(secretUrl), "Protected media is not supported."},
        {EngineError::live(secretUrl), "Live streams are not recorded."},
        {EngineError::expired(secretUrl), signIn},
        {EngineError::loginRequired(secretUrl), signIn},
        {EngineError::badManifest(secretUrl), "Available quality metadata is invalid or too large."},
        {EngineError::unsupported(secretUrl),
         "Quality checking is unavailable for this source. Check the installation guide or use "
         "the browser extension."},
        {EngineError::extractorOutdated(secretUrl),
         "Extractor update needed. Check the Tavro installation guide."},
        {EngineError::cancelled(), "Quality check closed."},
        {EngineError::http("HTTP 403 for " + secretUrl), withinLimits},
        {EngineError::remux(secretUrl), withinLimits},
        {EngineError::waitingToStart(), withinLimits},
        {EngineError::previouslyDownloaded(), withinLimits},
    };
    for (const auto& [error, sentence] : cases) {
        SCOPED_TRACE(error.code());
        EXPECT_EQ(safeMessage(error), sentence);
        EXPECT_EQ(safeMessage(std::make_exception_ptr(error)), sentence);
        EXPECT_EQ(safeMessage(error).find("secret"), std::string::npos);
    }
    EXPECT_EQ(safeMessage(std::runtime_error(secretUrl)), couldNotFinish);
    EXPECT_EQ(safeMessage(std::make_exception_ptr(42)), couldNotFinish);
    EXPECT_EQ(safeMessage(std::exception_ptr()), couldNotFinish);
    EXPECT_EQ(safeMessage(CancellationError()), "Quality check closed.");
}

}  // namespace
}  // namespace tavro
