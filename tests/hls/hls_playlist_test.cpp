/*
 * Checks the playlist value types without the parser: when a media playlist counts as VOD, how
 * rendition kinds map to text, and which differences make two values unequal.
 */
#include "core/hls/hls_playlist.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(HlsPlaylistTest, IsVOD) {
    // One object is changed step by step, so order matters. Either an end list or the exact type
    // "VOD" is enough, and "EVENT" does not cancel an end list.
    HlsMedia m;
    EXPECT_FALSE(m.isVOD());
    m.hasEndList = true;
    EXPECT_TRUE(m.isVOD());
    m.playlistType = "EVENT";
    EXPECT_TRUE(m.isVOD());
    m.hasEndList = false;
    EXPECT_FALSE(m.isVOD());
    m.playlistType = "VOD";
    EXPECT_TRUE(m.isVOD());
    m.playlistType = "vod";
    EXPECT_FALSE(m.isVOD());
}

TEST(HlsPlaylistTest, RenditionKindRawValues) {
    EXPECT_EQ(fromRawValue<HlsRendition::Kind>("audio"), HlsRendition::Kind::audio);
    EXPECT_EQ(fromRawValue<HlsRendition::Kind>("subtitles"), HlsRendition::Kind::subtitles);
    EXPECT_EQ(fromRawValue<HlsRendition::Kind>("AUDIO"), std::nullopt);
    EXPECT_EQ(rawValue(HlsRendition::Kind::audio), "audio");
    EXPECT_EQ(rawValue(HlsRendition::Kind::subtitles), "subtitles");
}

TEST(HlsPlaylistTest, EqualityCoversEveryField) {
    const Url u = *Url::parse("https://a.example/s.ts");
    const HlsSegment base{u.toString(), 1, std::nullopt, HlsKey::aes128(u, std::nullopt), false};
    HlsSegment other = base;
    EXPECT_EQ(base, other);
    other.discontinuity = true;
    EXPECT_NE(base, other);
    other = base;
    // An IV that is given must differ from an absent one, whatever its bytes are.
    other.key = HlsKey::aes128(u, std::vector<std::uint8_t>(16, 0));
    EXPECT_NE(base, other);
    EXPECT_NE(HlsKey::drm("SAMPLE-AES", "identity"), HlsKey::drm("SAMPLE-AES", "IDENTITY"));
    // Both playlists are empty, so the kind alone makes them unequal.
    EXPECT_NE(HlsPlaylist(HlsMaster{}), HlsPlaylist(HlsMedia{}));
}

}  // namespace
}  // namespace tavro
