/*
 * Fixes the JSON form of MediaOutput in both directions. Absent choices are left out when writing,
 * while automaticSubtitles is always written. Reading is lenient about missing, null and unknown
 * keys but strict about values, and reports a bad one as JsonDecodeError.
 */
#include "core/model/media_output.h"

#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(MediaOutputTest, EmptyObjectIsTheDefaultOutput) {
    const MediaOutput output = Json::object().get<MediaOutput>();
    EXPECT_EQ(output, MediaOutput{});
    EXPECT_TRUE(output.isDefault());
    EXPECT_EQ(Json(output).dump(), R"({"automaticSubtitles":false})");
}

TEST(MediaOutputTest, AnyChoiceIsNotDefault) {
    // A choice counts as soon as it is present: an empty subtitle language still differs from an
    // absent one, so that output is not the default.
    const std::vector<MediaOutput> choices = {
        {.audio = MediaOutput::Audio::original},
        {.subtitleLanguage = ""},
        {.subtitleFormat = MediaOutput::Subtitle::srt},
        {.automaticSubtitles = true},
    };
    for (const auto& choice : choices) {
        EXPECT_FALSE(choice.isDefault()) << Json(choice).dump();
    }
}

TEST(MediaOutputTest, RoundTrips) {
    const std::vector<std::pair<MediaOutput, const char*>> cases = {
        {{.audio = MediaOutput::Audio::mp3}, R"({"audio":"mp3","automaticSubtitles":false})"},
        {{.audio = MediaOutput::Audio::original, .subtitleLanguage = "en",
          .subtitleFormat = MediaOutput::Subtitle::srt, .automaticSubtitles = true},
         R"({"audio":"original","subtitleLanguage":"en","subtitleFormat":"srt","automaticSubtitles":true})"},
        {{.audio = MediaOutput::Audio::m4a, .subtitleFormat = MediaOutput::Subtitle::vtt},
         R"({"audio":"m4a","subtitleFormat":"vtt","automaticSubtitles":false})"},
    };
    for (const auto& [output, text] : cases) {
        EXPECT_EQ(Json(output), Json::parse(text));
        EXPECT_EQ(Json::parse(text).get<MediaOutput>(), output) << text;
    }
}

TEST(MediaOutputTest, Decoding) {
    // Null reads like a missing key, even for the plain bool, and the unknown "x" is skipped.
    EXPECT_EQ(Json::parse(R"({"subtitleFormat":null,"audio":null,"automaticSubtitles":null,"x":1})")
                  .get<MediaOutput>(),
              MediaOutput{});
    // Enum texts match by exact case, so "MP3" fails although "mp3" is valid. Wrong types are not
    // converted, and the root must be an object.
    for (const char* bad : {
             R"({"audio":"flac"})",
             R"({"audio":"MP3"})",
             R"({"subtitleFormat":"ass"})",
             R"({"subtitleFormat":1})",
             R"({"subtitleLanguage":["en"]})",
             R"({"automaticSubtitles":"yes"})",
             R"([])",
         }) {
        EXPECT_THROW(Json::parse(bad).get<MediaOutput>(), JsonDecodeError) << bad;
    }
}

}  // namespace
}  // namespace tavro
