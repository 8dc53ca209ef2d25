#include "core/model/job_kind_guess.h"

#include <string>

#include <gtest/gtest.h>

#include "core/model/capture_job.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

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
        // Listed hosts without watch pages are guessed by extension.
        {"https://twitch.tv/videos/1", MediaKind::file},
        {"https://dailymotion.com/video/x.mp4", MediaKind::progressive},
    };
    for (const auto& c : cases) EXPECT_EQ(kindOf(c.link), c.kind) << c.link;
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

}  // namespace
}  // namespace tavro
