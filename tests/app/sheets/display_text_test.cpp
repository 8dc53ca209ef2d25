// Every text a sheet shows or copies passes the core's redaction: tokens in
// links, headers and proxy settings never reach the screen or clipboard.

#include "app/sheets/display_text.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <stdexcept>

#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(DisplayTextTest, ShownTextsLoseTheirSecrets) {
    struct Case {
        const char* name;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"plain sentence", "Added 3 links.", "Added 3 links."},
        {"token in a link", "Could not read https://user:pw@example.com/v?token=abc&quality=hd#t=10",
         "Could not read https://example.com/v?quality=hd"},
        {"authorization header", "Authorization: Bearer abc.def", "<redacted-header>"},
        {"proxy with password", "Using proxy socks5h://alice:s3cr3t@proxy.example.com:1080 for requests",
         "Using proxy socks5h://proxy.example.com:1080 for requests"},
        {"non-ASCII title", "Vidéo – Été 2024", "Vidéo – Été 2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayText::text(std::string_view(c.text)), QString::fromUtf8(c.shown));
        EXPECT_EQ(DisplayText::text(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown));
    }
}

TEST(DisplayTextTest, LinksAreShownWithoutCredentialsOrNotAtAll) {
    EXPECT_EQ(DisplayText::link("https://user:pw@example.com/v?token=abc&quality=hd#t=10"),
              QStringLiteral("https://example.com/v?quality=hd"));
    EXPECT_EQ(DisplayText::link("https://example.com/v?X-Amz-Signature=1"), QStringLiteral("https://example.com/v"));
    EXPECT_EQ(DisplayText::link("file:///etc/passwd"), QString());
    EXPECT_EQ(DisplayText::link("not a link"), QString());
}

TEST(DisplayTextTest, FailuresShowTheirOwnSentenceRedacted) {
    EXPECT_EQ(DisplayText::error(EngineError::http("HTTP 403 for https://e.com/a?sig=abc.")),
              QStringLiteral("HTTP 403 for https://e.com/a."));
    EXPECT_EQ(DisplayText::error(std::runtime_error("Cookie: SID=31d4d96e407aad42")),
              QStringLiteral("<redacted-header>"));
    EXPECT_EQ(DisplayText::error(std::make_exception_ptr(EngineError::cancelled())),
              DisplayText::text(EngineError::cancelled().message()));
    EXPECT_EQ(DisplayText::error(std::exception_ptr()), QString());
}

TEST(DisplayTextTest, CopiedTextsAreRedactedBeforeTheyReachTheClipboard) {
    QClipboard& clipboard = *QGuiApplication::clipboard();
    clipboard.setText(QStringLiteral("before"));

    EXPECT_EQ(DisplayText::copyLink(clipboard, "https://u:p@example.com/a?token=x&t=1"),
              QStringLiteral("https://example.com/a?t=1"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("https://example.com/a?t=1"));

    EXPECT_EQ(DisplayText::copyText(clipboard, "http_proxy=http://bob:hunter2@10.0.0.1:8080"),
              QStringLiteral("http_proxy=<redacted>"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("http_proxy=<redacted>"));

    // A link that cannot be shown copies nothing.
    EXPECT_EQ(DisplayText::copyLink(clipboard, "javascript:alert(1)"), QString());
    EXPECT_EQ(clipboard.text(), QStringLiteral("http_proxy=<redacted>"));
}

}  // namespace
}  // namespace tavro
