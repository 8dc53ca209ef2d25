// What a real server sees a download say it is: the application's own
// User-Agent on every request that has none of its own (a typed or pasted
// link, a browser-routed file, the parts of a parallel download and their
// HEAD), and the source's when the browser gave one.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/fetch/file_downloader.h"
#include "core/http/system_http_client.h"
#include "core/runtime/sleeper.h"
#include "tests/support/engine_media.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::NginxServer;

class SystemHTTPClientUserAgentTest : public ::testing::Test {
protected:
    SystemHTTPClientUserAgentTest() {
        testkit::writeFile(server.documentRoot() / "clip.mp4", testkit::fetchPatternBody(100'000));
    }

    // The User-Agent of every request nginx logged for `uri` since `from`.
    std::set<std::optional<std::string>> agentsFor(const std::string& uri, std::size_t from) const {
        // nginx logs a request a moment after its answer went out.
        testkit::settleAccessLog(server);
        std::set<std::optional<std::string>> agents;
        const auto logged = server.loggedRequests();
        for (std::size_t i = from; i < logged.size(); ++i) {
            if (logged[i].uri == uri) agents.insert(logged[i].userAgent);
        }
        return agents;
    }

    NginxServer server;
    testkit::TempFolder dir;
    NoSleeper sleeper;
    BandwidthLimiter limiter{std::nullopt};
};

TEST_F(SystemHTTPClientUserAgentTest, RequestsWithoutOneOfTheirOwnCarryTheApplications) {
    HTTPSessionConfiguration configuration;
    configuration.userAgent = "Tavro/9.8.7";
    SystemHTTPClient client(configuration, [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    struct Case {
        const char* name;
        std::string sourceAgent;
        FileDownloadOptions options;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a typed link", "", {}, "Tavro/9.8.7"},
        {"a typed link in parts", "", {.connections = 4}, "Tavro/9.8.7"},
        {"a browser's link", "Browser/1.0 (X11)", {.connections = 4}, "Browser/1.0 (X11)"},
        // Handed over by the browser: anonymous, so the source's headers stay home.
        {"a browser-routed file", "Browser/1.0 (X11)", {.connections = 4, .routedFile = true}, "Tavro/9.8.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.loggedRequests().size();
        Source source;
        source.url = server.url("/clip.mp4");
        source.userAgent = c.sourceAgent;
        FileDownloader({client, sleeper, limiter, 3}).download(source, dir / "clip.mp4", c.options, {});
        EXPECT_EQ(agentsFor("/clip.mp4", before), (std::set<std::optional<std::string>>{c.expected}));
    }
}

TEST_F(SystemHTTPClientUserAgentTest, AClientMadeWithoutOneStillNamesTheApplication) {
    SystemHTTPClient client(HTTPSessionConfiguration{},
                            [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    client.data(HTTPRequest{.url = *Url::parse(server.url("/clip.mp4"))}, {});
    EXPECT_EQ(agentsFor("/clip.mp4", 0),
              (std::set<std::optional<std::string>>{std::string(HTTPSessionLimits::defaultUserAgent)}));
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
