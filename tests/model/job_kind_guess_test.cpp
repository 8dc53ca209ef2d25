#include "core/model/job_kind_guess.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/capture_job.h"
#include "core/protocol/capture_job_schema.h"
#include "core/protocol/ipc_protocol.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

MediaKind kindOf(const std::string& link) {
    const auto url = Url::parse(link);
    EXPECT_TRUE(url) << link;
    return url ? JobKindGuess::kind(*url) : MediaKind::file;
}

TEST(JobKindGuessTest, Kinds) {
    const struct {
        const char* link;
        MediaKind kind;
    } cases[] = {
        {"https://cdn.example/clip.MP4", MediaKind::progressive},
        {"https://cdn.example/a/master.m3u8?token=x", MediaKind::hls},
        {"https://cdn.example/manifest.mpd", MediaKind::dash},
        {"https://cdn.example/setup.dmg", MediaKind::file},
        {"https://cdn.example/archive.tar.gz", MediaKind::file},
        {"https://cdn.example/list.m3u", MediaKind::file},
        {"https://cdn.example/name.", MediaKind::file},
        {"https://cdn.example/name", MediaKind::file},
        {"https://cdn.example/.mp4", MediaKind::progressive},
        {"https://cdn.example/song.mp3/", MediaKind::progressive},
        {"https://cdn.example/clip.mp4#t=10", MediaKind::progressive},
        {"https://cdn.example", MediaKind::file},
        {"https://cdn.example/My%20Clip.webm", MediaKind::progressive},
        // Watch pages.
        {"https://youtu.be", MediaKind::page},
        {"https://youtu.be/abc", MediaKind::page},
        {"https://vm.tiktok.com/", MediaKind::page},
        {"https://www.youtube.com/watch?v=1", MediaKind::page},
        {"https://WWW.YOUTUBE.COM/watch?v=1", MediaKind::page},
        {"https://m.youtube.com/shorts/x", MediaKind::page},
        {"https://youtube.com/watchlist", MediaKind::page},
        {"https://youtube.com/WATCH?v=1", MediaKind::file},
        {"https://youtube.com/@channel", MediaKind::file},
        {"https://gaming.youtube.com/watch?v=1", MediaKind::file},
        {"https://www.m.youtube.com/watch?v=1", MediaKind::file},
        {"https://music.youtube.com/watch?v=1", MediaKind::page},
        {"https://x.com/user/status/1", MediaKind::page},
        {"https://mobile.twitter.com/user/status/1", MediaKind::page},
        {"https://instagram.com/REEL/x/", MediaKind::page},
        {"https://instagram.com/user/", MediaKind::file},
        {"https://www.tiktok.com/@who/video/1", MediaKind::page},
        {"https://tiktok.com/embed/v2/1", MediaKind::page},
        {"https://tiktok.com/@who", MediaKind::file},
        {"https://vimeo.com/12345", MediaKind::page},
        {"https://vimeo.com/channels/staff", MediaKind::file},
        {"https://vimeo.com/Video/1", MediaKind::page},
        {"https://player.vimeo.com/video/1", MediaKind::page},
        {"https://facebook.com/who/videos/1", MediaKind::page},
        {"https://fb.watch/abc", MediaKind::file},
        {"https://fb.watch/watch/abc", MediaKind::page},
        // Playlists and channels are not watch pages: without an extension
        // they are guessed as files (the queue's collection preview reads them).
        {"https://www.youtube.com/playlist?list=PL123", MediaKind::file},
        {"https://www.youtube.com/channel/UC123/videos", MediaKind::file},
        {"https://www.youtube.com/@channel/shorts", MediaKind::file},
        {"https://vimeo.com/showcase/7", MediaKind::file},
        {"https://x.com/user/media", MediaKind::file},
        {"https://cdn.example/live/playlist.m3u8", MediaKind::hls},
        // Listed hosts without watch pages are guessed by extension.
        {"https://twitch.tv/videos/1", MediaKind::file},
        {"https://dailymotion.com/video/x.mp4", MediaKind::progressive},
    };
    for (const auto& c : cases) EXPECT_EQ(kindOf(c.link), c.kind) << c.link;
}

TEST(JobKindGuessTest, RetryKinds) {
    using K = MediaKind;
    const std::optional<std::string> none;
    const struct {
        JobCategory category;
        std::optional<std::string> page;
        std::optional<std::string> source;
        MediaKind kind;
    } cases[] = {
        // A file row stays a file, even for a watch page.
        {JobCategory::file, "https://youtube.com/watch?v=1", "https://cdn.example/a.mp4", K::file},
        {JobCategory::video, none, "https://cdn.example/x/manifest.MPD", K::dash},
        {JobCategory::video, none, "https://cdn.example/list.m3u", K::hls},
        {JobCategory::video, none, "https://cdn.example/index.m3u8/?t=1", K::hls},
        {JobCategory::video, "https://page.example/", "https://cdn.example/clip.webm", K::progressive},
        // A source guessed as a file defers to the page, where a file is a page.
        {JobCategory::video, "https://page.example/watch", "https://cdn.example/blob", K::page},
        {JobCategory::video, "https://page.example/movie.mp4", "https://cdn.example/blob", K::progressive},
        {JobCategory::video, "https://youtube.com/watch?v=1", "https://cdn.example/blob", K::page},
        {JobCategory::video, none, none, K::page},
        {JobCategory::video, "", "", K::page},
        {JobCategory::video, "not a link", "https://cdn.example/blob", K::page},
        {JobCategory::video, none, "https://youtube.com/shorts/1", K::page},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JobKindGuess::retryKind(c.category, c.page, c.source), c.kind)
            << c.page.value_or("-") << " " << c.source.value_or("-");
    }
    // "m3u" is a playlist only for a row downloaded again.
    EXPECT_EQ(kindOf("https://cdn.example/list.m3u"), MediaKind::file);
    EXPECT_TRUE(JobKindGuess::looksLikePlaylist(*Url::parse("https://cdn.example/a/PLAY.M3U8")));
    EXPECT_FALSE(JobKindGuess::looksLikePlaylist(*Url::parse("https://cdn.example/m3u8/clip")));
}

TEST(JobKindGuessTest, Helpers) {
    EXPECT_EQ(JobKindGuess::stripHostPrefix("www.example.com"), "example.com");
    EXPECT_EQ(JobKindGuess::stripHostPrefix("www.m.example.com"), "m.example.com");
    EXPECT_EQ(JobKindGuess::stripHostPrefix("www"), "www");
    EXPECT_EQ(JobKindGuess::stripHostPrefix("m..example.com"), "example.com");
    EXPECT_EQ(JobKindGuess::pathExtension("/a/b.TXT"), "txt");
    EXPECT_EQ(JobKindGuess::pathExtension("/a/b.txt/"), "txt");
    EXPECT_EQ(JobKindGuess::pathExtension("/a.b/c"), "");
    EXPECT_EQ(JobKindGuess::pathExtension("/"), "");
    EXPECT_EQ(JobKindGuess::pathExtension(""), "");
    EXPECT_FALSE(JobKindGuess::isWatchPath("example.com", "/watch"));
}

TEST(CaptureJobFromPastedURLTest, AcceptsOneWebLink) {
    const auto job = CaptureJob::fromPastedURL("  https://cdn.example/media/My%20Clip.mp4\n");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->version, 1);
    EXPECT_TRUE(isUuidText(job->jobId));
    EXPECT_EQ(job->kind, MediaKind::progressive);
    EXPECT_EQ(job->pageUrl, "https://cdn.example/media/My%20Clip.mp4");
    EXPECT_EQ(job->source.url, job->pageUrl);
    EXPECT_EQ(job->pageTitle, "My Clip");
    EXPECT_EQ(job->selection, Selection{});
    EXPECT_FALSE(job->destination || job->output || job->speedPreset || job->source.credentialRefreshRequired);
    EXPECT_TRUE(job->source.cookie.empty() && job->source.extraHeaders.empty());

    EXPECT_EQ(CaptureJob::fromPastedURL("https://site.example/")->pageTitle, "site.example");
    EXPECT_EQ(CaptureJob::fromPastedURL("https://site.example")->pageTitle, "site.example");
    EXPECT_EQ(CaptureJob::fromPastedURL("HTTP://site.example/a/archive.tar.gz")->pageTitle, "archive.tar");
    EXPECT_EQ(CaptureJob::fromPastedURL("https://site.example/.hidden")->pageTitle, ".hidden");

    // Two pastes of the same link are two jobs.
    const auto again = CaptureJob::fromPastedURL("https://cdn.example/media/My%20Clip.mp4");
    ASSERT_TRUE(again);
    EXPECT_NE(again->jobId, job->jobId);
    CaptureJob sameId = *again;
    sameId.jobId = job->jobId;
    EXPECT_EQ(sameId, *job);
}

TEST(CaptureJobFromPastedURLTest, RefusesEverythingElse) {
    const std::string prefix = "https://a.example/";
    for (const std::string& text : {
             std::string("https://a.example/a b"), std::string("https://a.example/\ta"), std::string("https://a.ex\nample/"),
             std::string("https://a.example/\u200b"), std::string("ftp://a.example/f.zip"), std::string("file:///etc/passwd"),
             std::string("https://user@a.example/"), std::string("https://user:pw@a.example/"),
             std::string("https://a.example/#"), std::string("https://a.example/#frag"), std::string("https:///path"),
             std::string("a.example/f.zip"), std::string(""), std::string("   "), prefix + std::string(8193 - prefix.size(), 'a')}) {
        EXPECT_FALSE(CaptureJob::fromPastedURL(text)) << text.substr(0, 60);
    }
    EXPECT_TRUE(CaptureJob::fromPastedURL(prefix + std::string(8192 - prefix.size(), 'a')));
}

// Links a user may paste that try to confuse the guess or what is fetched:
// long runs of percent-encoding, encoded extensions and separators,
// internationalised and look-alike hosts, credentials, other schemes and
// authority forms that parsers read differently. Absent: refused.
TEST(CaptureJobFromPastedURLTest, HostileAndMalformedLinks) {
    std::string encodedRun = "https://cdn.example/";
    for (int i = 0; i < 300; ++i) encodedRun += "%41";
    std::string percentRun = "https://cdn.example/";
    for (int i = 0; i < 300; ++i) percentRun += "%25";
    std::string overlong = "https://cdn.example/";
    while (overlong.size() <= PastedLinkLimits::maxLinkBytes) overlong += "%41";
    const struct {
        std::string text;
        std::optional<MediaKind> kind;
        std::optional<std::string> title;  // checked when present
        std::optional<std::string> pageUrl;
    } cases[] = {
        {encodedRun + ".mp4", MediaKind::progressive, std::string(300, 'A'), std::nullopt},
        {percentRun, MediaKind::file, std::string(300, '%'), std::nullopt},
        {overlong, std::nullopt, std::nullopt, std::nullopt},
        // The extension is read from the decoded path.
        {"https://cdn.example/clip%2E%6D%70%34", MediaKind::progressive, "clip", std::nullopt},
        {"https://cdn.example/video.mp4%00.exe", MediaKind::file, "video.mp4", std::nullopt},
        {"https://cdn.example/a%2Fb.m3u8", MediaKind::hls, "a/b", std::nullopt},
        {"https://youtube.com/%77atch?v=1", MediaKind::page, std::nullopt, std::nullopt},
        // Titles never carry control or format characters or invalid UTF-8.
        {"https://cdn.example/%00%0A%E2%80%8Bclip%1B.mp4", MediaKind::progressive, "clip", std::nullopt},
        {"https://cdn.example/%E2%80%AEgpj.mp4", MediaKind::progressive, "gpj", std::nullopt},
        {"https://cdn.example/%FF%FE.zip", MediaKind::file, "\uFFFD\uFFFD", std::nullopt},
        {"https://cdn.example/%0A%0D.mp4", MediaKind::progressive, ".mp4", std::nullopt},
        {"https://cdn.example/vid\u00E9o.mp4", MediaKind::progressive, "vid\u00E9o",
         "https://cdn.example/vid%C3%A9o.mp4"},
        // Internationalised hosts are sent in their ASCII form; look-alikes
        // of a listed host are other hosts.
        {"https://b\u00FCcher.example/Film.MKV", MediaKind::progressive, "Film",
         "https://xn--bcher-kva.example/Film.MKV"},
        {"https://b\u00FCcher.example/", MediaKind::file, "xn--bcher-kva.example", std::nullopt},
        {"https://\uFF59\uFF4F\uFF55\uFF54\uFF55\uFF42\uFF45.com/watch?v=1", MediaKind::page, std::nullopt,
         "https://youtube.com/watch?v=1"},
        {"https://\u0443outube.com/watch?v=1", MediaKind::file, std::nullopt, std::nullopt},
        {"https://xn--80ak6aa92e.com/watch?v=1", MediaKind::file, std::nullopt, std::nullopt},
        {"https://%79outube.com/watch?v=1", std::nullopt, std::nullopt, std::nullopt},
        {"https://bad\u2024host.example/", std::nullopt, std::nullopt, std::nullopt},
        // Credentials, even empty ones, and fragments.
        {"https://user:pass@youtube.com/watch?v=1", std::nullopt, std::nullopt, std::nullopt},
        {"https://token@cdn.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https://@cdn.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https://:@cdn.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https://cdn.example/a.mp4?x=1#", std::nullopt, std::nullopt, std::nullopt},
        // Other schemes and authority tricks.
        {"javascript:alert(1)//x.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"data:video/mp4;base64,AAAA", std::nullopt, std::nullopt, std::nullopt},
        {"file:///etc/passwd", std::nullopt, std::nullopt, std::nullopt},
        {"blob:https://cdn.example/1", std::nullopt, std::nullopt, std::nullopt},
        {"ws://cdn.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"ftp://cdn.example/a.zip", std::nullopt, std::nullopt, std::nullopt},
        {"about:blank", std::nullopt, std::nullopt, std::nullopt},
        {"//cdn.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https:cdn.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"http:/cdn.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https://cdn.example\\@evil.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https://a@b@cdn.example/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https://cdn.example:99999/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https://[fe80::1%25eth0]/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        {"https://cdn.example/\u202Egpj.exe", std::nullopt, std::nullopt, std::nullopt},
        // Unusual but honest forms.
        {"HTTPS://CDN.EXAMPLE/CLIP.MP4", MediaKind::progressive, "CLIP", std::nullopt},
        {"https://cdn.example:8443/a/index.m3u8", MediaKind::hls, "index", std::nullopt},
        {"https://[::1]/clip.mp4", MediaKind::progressive, "clip", std::nullopt},
        {"http://127.0.0.1/x.mpd", MediaKind::dash, "x", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string label = c.text.substr(0, 80);
        const auto job = CaptureJob::fromPastedURL(c.text);
        ASSERT_EQ(job.has_value(), c.kind.has_value()) << label;
        if (!job) continue;
        EXPECT_EQ(job->kind, *c.kind) << label;
        if (c.title) {
            EXPECT_EQ(job->pageTitle, *c.title) << label;
        }
        if (c.pageUrl) {
            EXPECT_EQ(job->pageUrl, *c.pageUrl) << label;
        }
        EXPECT_TRUE(text::isValidUtf8(job->pageTitle)) << label;
        EXPECT_LE(job->pageTitle.size(), PastedLinkLimits::maxTitleBytes) << label;
        // A pasted job passes the protocol's own capture-job checks, so a
        // link typed into the window is held to what a browser may send.
        EXPECT_NO_THROW(CaptureJobSchema::check(nlohmann::json(*job))) << label;
    }
}

TEST(CaptureJobFromPastedURLTest, LongTitlesAreCutWithinTheProtocolLimit) {
    static_assert(PastedLinkLimits::maxTitleBytes == TavroIPCProtocol::maxPageTitleBytes);
    static_assert(PastedLinkLimits::maxLinkBytes == TavroIPCProtocol::maxURLBytes);
    // A two-byte character straddles the limit, so the cut must not split it.
    const std::string link =
        "https://cdn.example/" + std::string(PastedLinkLimits::maxTitleBytes - 1, 'a') + "%C3%A9%C3%A9";
    const auto job = CaptureJob::fromPastedURL(link + ".mp4");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->pageTitle, std::string(PastedLinkLimits::maxTitleBytes - 1, 'a'));
    EXPECT_NO_THROW(CaptureJobSchema::check(nlohmann::json(*job)));
}

}  // namespace
}  // namespace tavro
