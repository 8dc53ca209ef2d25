#include "core/http/related_hosts.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

struct Case {
    const char* source;
    const char* request;
    bool allowed;
};

TEST(RelatedHostsTest, AllowsCredentialsOnlyToTheSameSite) {
    const Case cases[] = {
        // one stripped label on either side
        {"https://www.example.com/watch", "https://example.com/media.mp4", true},
        {"https://example.com/a", "https://m.example.com/b", true},
        {"https://example.com/a", "https://mobile.example.com/b", true},
        {"https://example.com/a", "https://WWW.EXAMPLE.COM/b", true},
        // no general subdomain rule
        {"https://example.com/a", "https://cdn.example.com/b", false},
        {"https://example.com/a", "https://example.org/b", false},
        // only one label is stripped
        {"https://www.m.example.com/a", "https://example.com/b", false},
        // scheme moves: up is fine, down never
        {"http://example.com/a", "https://example.com/b", true},
        {"https://example.com/a", "http://example.com/b", false},
        // ports and user information play no part
        {"https://example.com:8443/a", "https://example.com:9443/b", true},
        {"https://user:pw@example.com/a", "https://example.com/b", true},
        // unusable source URLs and schemes
        {"not a url", "https://example.com/b", false},
        {"//example.com/a", "https://example.com/b", false},
        {"ftp://example.com/a", "https://example.com/b", false},
        {"https://example.com/a", "ftp://example.com/b", false},
        {"file:///tmp/a", "file:///tmp/b", false},
        {"https:///a", "https://example.com/b", false},
        // a bare "www" host is compared as it is
        {"https://www/a", "https://www/b", true},
        {"https://www/a", "https://example.com/b", false},
        // the video service's media hosts belong to its pages
        {"https://www.youtube.com/watch?v=1", "https://rr3---sn-abc.googlevideo.com/videoplayback", true},
        {"https://youtube.com/watch?v=1", "https://rr3---sn-abc.googlevideo.com/videoplayback", true},
        {"https://youtu.be/1", "https://music.youtube.com/", true},
        {"https://twitter.com/a", "https://rr3---sn-abc.googlevideo.com/videoplayback", false},
        {"https://example.com/a", "https://rr3---sn-abc.googlevideo.com/videoplayback", false},
        {"https://twitter.com/a/status/1", "https://x.com/b", true},
        {"https://www.facebook.com/v", "https://fb.watch/x", true},
        {"https://old.reddit.com/r/x", "https://www.reddit.com/r/x", true},
        {"https://vm.tiktok.com/abc", "https://www.tiktok.com/@u/video/1", true},
        // a suffix that is not a label boundary is not a subdomain
        {"https://youtube.com/a", "https://evilgooglevideo.com/b", false},
    };
    for (const auto& c : cases) {
        const auto request = Url::parse(c.request);
        ASSERT_TRUE(request) << c.request;
        EXPECT_EQ(RelatedHosts::allowsCredentials(c.source, *request), c.allowed) << c.source << " -> " << c.request;
    }
}

TEST(RelatedHostsTest, HostsRelatedIsSymmetricAndRefusesEmptyHosts) {
    EXPECT_FALSE(RelatedHosts::hostsRelated(std::nullopt, std::nullopt));
    EXPECT_FALSE(RelatedHosts::hostsRelated("", ""));
    EXPECT_FALSE(RelatedHosts::hostsRelated("example.com", std::nullopt));
    EXPECT_TRUE(RelatedHosts::hostsRelated("googlevideo.com", "www.youtube.com"));
    EXPECT_TRUE(RelatedHosts::hostsRelated("www.youtube.com", "googlevideo.com"));
    EXPECT_TRUE(RelatedHosts::hostsRelated("www..example.com", "example.com"));
}

}  // namespace
}  // namespace tavro
