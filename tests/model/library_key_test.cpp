/*
 * Checks how a link is reduced to a library key and how rows are matched, grouped and sorted with
 * the help of such keys. Tables of literal links, keys or rows are run through the Completeness
 * functions and compared with literal results. A key such as "youtube:abc" names one video and can
 * match a row by its page alone, while a key of the plain link form can't. No state is shared
 * between the tests, which build their rows through libraryRow or a small local lambda.
 */
#include "core/model/library_key.h"

#include <gtest/gtest.h>

#include "core/model/library_grouping.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Completeness::isUniqueVideoKey;
using Completeness::libraryKey;

// The host, the path form and other query parameters must not matter once the video id is found. A
// repeated v takes the first value, and doubled slashes before an id are skipped. On x.com a
// "/video/2" suffix stays in the key, while "/photo/1" is dropped. Instagram keeps the kind in
// lower case but leaves the id as typed, so "/P/XyZ" becomes "instagram:p:XyZ".
TEST(CompletenessLibraryKeyTest, LinksToOneVideoShareItsKey) {
    struct Case {
        const char* link;
        const char* key;
    } cases[] = {
        {"https://www.youtube.com/watch?v=abc123&list=PL1&t=42s", "youtube:abc123"},
        {"https://m.youtube.com/watch?v=abc123", "youtube:abc123"},
        {"https://youtube.com/watch?feature=share&v=abc123", "youtube:abc123"},
        {"https://youtu.be/abc123?t=5", "youtube:abc123"},
        {"https://youtu.be//abc123/", "youtube:abc123"},
        {"https://youtu.be/", "youtube:/"},
        {"https://youtu.be", "youtube:"},
        {"https://music.youtube.com/watch?v=m1", "youtube:m1"},
        {"https://www.youtube-nocookie.com/embed/n1?autoplay=1", "youtube:n1"},
        {"https://www.youtube.com/shorts/s1", "youtube:s1"},
        {"https://www.youtube.com/live/l1?si=x", "youtube:l1"},
        {"https://www.youtube.com/watch?v=first&v=second", "youtube:first"},
        {"https://www.youtube.com/embed//e1", "youtube:e1"},
        {"https://x.com/someone/status/123456", "x:123456"},
        {"https://twitter.com/someone/status/123/video/2", "x:123:video:2"},
        {"https://mobile.twitter.com/someone/status/12ab/photo/1", "x:12ab"},
        {"https://www.instagram.com/reel/CabcXYZ/", "instagram:reel:CabcXYZ"},
        {"https://instagram.com/P/XyZ", "instagram:p:XyZ"},
        {"https://www.tiktok.com/@someone/video/7123?lang=en", "tiktok:7123"},
    };
    // The link is printed on failure because the rows share one assertion, and EXPECT lets the
    // remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(libraryKey(c.link), c.key) << c.link;
}

// A link that names no known video is only normalised. The host is lowered, user name, port and
// fragment go, percent escapes in the path are decoded and a trailing slash is cut unless the path
// is just "/". The scheme keeps its case, and a link without one gets "https:". Text without a
// host, including the empty string, comes back unchanged.
TEST(CompletenessLibraryKeyTest, OtherLinksKeepSchemeHostPathAndTheQueryThatNamesTheMedia) {
    // Tracking parameters (utm_ in either case, fbclid) are removed one by one, so
    // "utm_source=feed&id=1&fbclid=abc" leaves "?id=1", and the "?" goes as well when nothing
    // remains. A YouTube link with an empty v has no id, so it falls back to this form and keeps
    // its query.
    struct Case {
        const char* link;
        const char* key;
    } cases[] = {
        {"https://Example.COM:8080/Path/File.mp4#t=3", "https://example.com/Path/File.mp4"},
        {"HTTPS://www.Example.com/a/", "HTTPS://www.example.com/a"},
        {"https://user:pw@m.example.com/a%20b", "https://m.example.com/a b"},
        {"https://www.example.com/", "https://www.example.com/"},
        {"https://www.example.com", "https://www.example.com"},
        {"//cdn.example/a.mp4", "https://cdn.example/a.mp4"},
        {"https://site.example/video.php?id=1", "https://site.example/video.php?id=1"},
        {"https://site.example/video.php?utm_source=feed&id=1&fbclid=abc&UTM_Campaign=x",
         "https://site.example/video.php?id=1"},
        {"https://site.example/v?utm_medium=social", "https://site.example/v"},
        {"https://www.youtube.com/watch?v=&feature=share", "https://www.youtube.com/watch?v=&feature=share"},
        {"https://www.youtube.com/channel/UC1", "https://www.youtube.com/channel/UC1"},
        {"https://www.instagram.com/someone/", "https://www.instagram.com/someone"},
        {"https://x.com/someone", "https://x.com/someone"},
        {"not a link", "not a link"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(libraryKey(c.link), c.key) << c.link;

    // Dropping the whole query would give both links the same key and make two different videos
    // look like one.
    EXPECT_NE(libraryKey("https://site.example/video.php?id=1"), libraryKey("https://site.example/video.php?id=2"));
}

// The input here is a key, not a link, and a known prefix is not enough. An x key needs a number,
// optionally followed by exactly ":video:" and another number, so "x:12ab" from the first table
// would not count. An instagram key needs one of the accepted kinds and a non-empty rest, which
// may itself contain a colon.
TEST(CompletenessLibraryKeyTest, UniqueVideoKeys) {
    struct Case {
        const char* key;
        bool unique;
    } cases[] = {
        {"youtube:abc", true},
        {"youtube:", false},
        {"x:123", true},
        {"x:\u0661\u0662\u0663", true},  // digits of another script are numbers too
        {"x:12a", false},
        {"x:", false},
        {"x:123:video:2", true},
        {"x:123:video:", false},
        {"x:123:photo:2", false},
        {"x:123:video", false},
        {"x:1:2:3:4", false},
        {"instagram:p:abc", true},
        {"instagram:reels:abc", true},
        {"instagram:reel:a:b", true},
        {"instagram:story:abc", false},
        {"instagram:p:", false},
        {"instagram:p", false},
        {"tiktok:7", true},
        {"tiktok:", false},
        {"https://example.com/watch", false},
        {"not a link", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUniqueVideoKey(c.key), c.unique) << c.key;
}

// The id is made from the title, so rows that must be told apart need different titles; with the
// default, each gets "id-t". Pass std::nullopt for an absent link and "" for an empty one, since
// siteGroup treats the two differently.
JobSummary libraryRow(std::optional<std::string> source, std::optional<std::string> page,
                      JobCategory category = JobCategory::video, std::string title = "t") {
    auto row = JobSummary::make("id-" + title, title, JobSummary::State::done);
    row.sourceURL = std::move(source);
    row.pageURL = std::move(page);
    row.category = category;
    return row;
}

// Equal keys are not merged, and an empty link adds no key, just like an absent one.
TEST(CompletenessLibraryKeyTest, KeysOfARowComeFromItsSourceThenItsPage) {
    EXPECT_EQ(Completeness::keys(libraryRow("https://youtu.be/a", "https://youtu.be/a")),
              (std::vector<std::string>{"youtube:a", "youtube:a"}));
    EXPECT_EQ(Completeness::keys(libraryRow("", "https://e.example/p")),
              (std::vector<std::string>{"https://e.example/p"}));
    EXPECT_TRUE(Completeness::keys(libraryRow(std::nullopt, std::nullopt)).empty());
}

// The row's own link lacks "?part=1" but its capture has it. The match on "?part=1" and the miss
// on the bare link show that a file is compared by the link in its capture, even when the page is
// the same.
TEST(CompletenessLibraryKeyTest, MatchesActiveDownloads) {
    CaptureJob fileCapture;
    fileCapture.kind = MediaKind::file;
    fileCapture.source.url = "https://files.example/a.zip?part=1";
    auto fileRow = libraryRow("https://files.example/a.zip", "https://files.example/");
    fileRow.capture = fileCapture;
    // The refresh flag blocks a match only while no credentials are present: adding a cookie makes
    // the row match again although the flag is still set.
    auto refreshing = fileRow;
    refreshing.capture->source.credentialRefreshRequired = true;
    auto refreshed = refreshing;
    refreshed.capture->source.cookie = "c=1";

    // The page of the first row yields "youtube:abc", so another stream from that page still
    // matches. The page of the second yields a plain link key, which many media may share, so only
    // its source link can match.
    auto video = libraryRow("https://cdn.example/one.m3u8", "https://www.youtube.com/watch?v=abc");
    auto generic = libraryRow("https://site.example/video.php?id=1", "https://site.example/page");

    struct Case {
        const char* what;
        // Held by reference, so the rows must be declared before the table and outlive it.
        const JobSummary& existing;
        const char* source;
        const char* page;
        bool matches;
    } cases[] = {
        {"file: same source link", fileRow, "https://files.example/a.zip?part=1", "", true},
        {"file: another link", fileRow, "https://files.example/a.zip", "https://files.example/", false},
        {"file: stripped credentials", refreshing, "https://files.example/a.zip?part=1", "", false},
        {"file: credentials again", refreshed, "https://files.example/a.zip?part=1", "", true},
        {"same video by short link", video, "https://youtu.be/abc", "", true},
        {"other stream, same video page", video, "https://cdn.example/two.m3u8", "https://youtu.be/abc", true},
        {"other stream, other video page", video, "https://cdn.example/two.m3u8", "https://youtu.be/xyz", false},
        {"same generic media with tracking", generic, "https://site.example/video.php?id=1&utm_source=a", "",
         true},
        {"other generic media", generic, "https://site.example/video.php?id=2", "", false},
        {"generic page alone", generic, "https://site.example/other", "https://site.example/page", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Completeness::matchesActiveDownload(c.existing, c.source, c.page), c.matches) << c.what;
}

TEST(CompletenessLibraryGroupingTest, SiteGroups) {
    struct Case {
        JobSummary summary;
        std::string id, title, image;
    } cases[] = {
        {libraryRow("https://youtu.be/a", std::nullopt, JobCategory::file), "file", "Files", "doc"},
        {libraryRow("https://cdn.example/a", "https://youtu.be/a"), "youtube", "YouTube", "play.rectangle"},
        {libraryRow("https://x.com/u/status/1", std::nullopt), "x", "X", "at"},
        {libraryRow(std::nullopt, "https://www.instagram.com/p/a"), "instagram", "Instagram", "camera"},
        {libraryRow(std::nullopt, "https://www.tiktok.com/@u/video/1"), "tiktok", "TikTok", "music.note"},
        {libraryRow(std::nullopt, "https://WWW.Vimeo.example/1"), "vimeo.example", "vimeo.example", "globe"},
        {libraryRow(std::nullopt, "https://m.site.example/1"), "m.site.example", "m.site.example", "globe"},
        {libraryRow("https://youtu.be/a", ""), "other", "Other", "folder"},  // an empty page link still counts
        {libraryRow(std::nullopt, std::nullopt), "other", "Other", "folder"},
    };
    for (const auto& c : cases) {
        auto group = Completeness::siteGroup(c.summary);
        EXPECT_EQ(group.id, c.id);
        EXPECT_EQ(group.title, c.title);
        EXPECT_EQ(group.systemImage, c.image);
        // siteGroup only describes the group; groupedLibrary is what puts rows into it.
        EXPECT_TRUE(group.jobs.empty());
    }
}

// The rows arrive out of order on purpose: x comes before tiktok and zeta before alpha. Services
// follow a fixed order that is not alphabetical, and other sites are sorted by name.
TEST(CompletenessLibraryGroupingTest, GroupsAreOrderedServicesSitesFilesOther) {
    auto a = libraryRow(std::nullopt, "https://zeta.example/1", JobCategory::video, "a");
    auto b = libraryRow("https://data.example/f.zip", std::nullopt, JobCategory::file, "b");
    auto c = libraryRow(std::nullopt, "https://youtu.be/1", JobCategory::video, "c");
    auto d = libraryRow(std::nullopt, std::nullopt, JobCategory::video, "d");
    auto e = libraryRow(std::nullopt, "https://alpha.example/1", JobCategory::video, "e");
    auto f = libraryRow(std::nullopt, "https://x.com/u/status/9", JobCategory::video, "f");
    auto g = libraryRow(std::nullopt, "https://www.youtube.com/watch?v=2", JobCategory::video, "g");
    auto h = libraryRow(std::nullopt, "https://www.tiktok.com/@u/video/3", JobCategory::video, "h");

    auto groups = Completeness::groupedLibrary({a, b, c, d, e, f, g, h});
    std::vector<std::string> ids;
    for (const auto& group : groups) ids.push_back(group.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"youtube", "tiktok", "x", "alpha.example", "zeta.example", "file",
                                             "other"}));
    // Rows inside a group keep their input order, so c stays ahead of g.
    EXPECT_EQ(groups[0].jobs, (std::vector<JobSummary>{c, g}));
    EXPECT_TRUE(Completeness::groupedLibrary({}).empty());
}

TEST(CompletenessLibraryGroupingTest, TitleSortingIsNumericCaseInsensitiveAndStable) {
    auto titled = [](std::string title, std::string id) {
        auto row = JobSummary::make(std::move(id), std::move(title), JobSummary::State::done);
        return row;
    };
    std::vector<JobSummary> rows{titled("clip 10", "1"), titled("Clip 2", "2"), titled("b", "3"),
                                 titled("clip 2", "4"), titled("A", "5")};
    // Ids are single digits, so the joined string shows the order without separators.
    auto ids = [](const std::vector<JobSummary>& sorted) {
        std::string out;
        for (const auto& row : sorted) out += row.jobId;
        return out;
    };
    // "Clip 2" and "clip 2" are equal when case is ignored, so rows 2 and 4 keep their input
    // order, and 2 sorts before 10 as a number.
    EXPECT_EQ(ids(Completeness::titleSortedLibrary(rows, true)), "53241");
    // The tie stays 2 then 4 here too; simply reversing the ascending result would give "14235".
    EXPECT_EQ(ids(Completeness::titleSortedLibrary(rows, false)), "12435");
}

}  // namespace
}  // namespace tavro
