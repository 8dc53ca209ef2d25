// Credentials a protocol message carries in its capture job (a cookie, an
// Authorization header) pass the schema unchanged; where they may be sent is
// the HTTP layer's related-host rule. This follows a decoded job's
// credentials to the requests the fetchers would make.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/request_headers.h"
#include "core/protocol/message_codec.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;

TEST(CaptureJobCredentialsTest, ProtocolCredentialsFollowTheRelatedHostRule) {
    const Json message = Json::parse(R"({"type":"download","version":1,"jobId":"J1","kind":"hls","pageUrl":"",
        "pageTitle":"","source":{"url":"https://media.example/v/master.m3u8","referrer":"","userAgent":"UA",
        "cookie":"session=s3cret","extraHeaders":{"Authorization":"Bearer t0ken","X-Other":"kept out"}}})");
    const auto inbound = MessageCodec::decodeInbound(message.dump());
    const Source& source = std::get<InboundMessage::Download>(inbound.value).job.source;

    const auto headersFor = [&](const char* link) {
        const auto url = Url::parse(link);
        EXPECT_TRUE(url);
        return HeaderBuilder::headers(source, *url);
    };
    const HTTPHeaders own = headersFor("https://media.example/v/seg1.ts");
    EXPECT_EQ(own.at("Cookie"), "session=s3cret");
    EXPECT_EQ(own.at("Authorization"), "Bearer t0ken");
    EXPECT_FALSE(own.contains("X-Other"));

    for (const char* foreign : {"https://tracker.example/seg1.ts", "http://media.example/v/seg1.ts",
                                "https://media.example.evil.example/seg1.ts"}) {
        const HTTPHeaders sent = headersFor(foreign);
        EXPECT_FALSE(sent.contains("Cookie")) << foreign;
        EXPECT_FALSE(sent.contains("Authorization")) << foreign;
        EXPECT_EQ(sent.at("User-Agent"), "UA") << foreign;
    }
}

}  // namespace
}  // namespace tavro
