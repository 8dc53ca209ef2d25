/*
 * Feeds a table of raw payloads to the browser-host filter and compares each result with the
 * expected one. The helper filtered() runs the call inside outcomeOf, so acceptance and the
 * different refusals become plain values that one loop can compare. The rows share no state, so
 * their order does not matter.
 */
#include "core/protocol/ipc_schema.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/protocol/reply_outcome.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace protocol_test;

Outcome filtered(const std::string& payload) {
    return outcomeOf([&] { IPCSchema::validateBrowserHostPayload(payload); });
}

TEST(IPCSchemaTest, BrowserPayloads) {
    // Shared by the rows that use something reserved for the desktop. The refusal names
    // "desktopWorkspace" whichever key or type caused it, and presence alone is enough: false and
    // null are refused as well.
    const Outcome desktopOnly = schema("desktopWorkspace");
    // The text around the padding adds 28 bytes, so the payload is 1,048,604 bytes long. The
    // expected error reports that whole size, not the length of the padding.
    const std::string oversized = R"({"type":"listJobs","pad":")" + std::string(1'048'576, 'p') + "\"}";
    const struct {
        std::string payload;
        Outcome expected;
    } cases[] = {
        {"not json", malformed()},
        {"[1]", malformed()},
        {R"("listJobs")", malformed()},
        {"", malformed()},
        // The application's reader would refuse a key written twice, so the
        // filter does too: neither side can see a different "type".
        {R"({"type":"listJobs","type":"fileSize"})", malformed()},
        {R"({"type":"listJobs"})", accepted()},
        {R"({"type":"listJobs","desktopWorkspace":false})", desktopOnly},
        {R"({"type":"listJobs","desktopWorkspace":null})", desktopOnly},
        {R"({"type":"fileSize","url":"https://a.example/f.zip"})", desktopOnly},
        {R"({"type":"fileSize"})", desktopOnly},
        {R"({"type":"listWorkspace"})", desktopOnly},
        {R"({"type":"editWorkspace"})", desktopOnly},
        {R"({"type":"recheckFolder","folder":"/"})", desktopOnly},
        // Only the exact names: the application refuses the unknown type.
        {R"({"type":"FileSize"})", accepted()},
        {R"({"type":"reviewJobs","scope":"saved","action":"start"})", accepted()},
        {R"({"type":"reviewJobs","scope":"library","action":"copyLinks","jobIds":[]})", desktopOnly},
        {R"({"type":"download","queueId":null})", desktopOnly},
        {R"({"type":"download","destination":{"collision":"fail"}})", desktopOnly},
        {R"({"type":"download","jobId":"J"})", accepted()},
        {R"({"categoryId":"c"})", desktopOnly},
        {R"({"type":5,"categoryId":"c"})", desktopOnly},
        {R"({"type":5})", accepted()},
        {R"({})", accepted()},
        // Unknown keys are the application's business.
        {R"({"type":"download","surprise":1})", accepted()},
        {oversized, tooLarge(static_cast<long long>(oversized.size()))},
    };
    for (const auto& c : cases) {
        // The cut to 80 characters keeps the megabyte row from flooding the log on failure.
        SCOPED_TRACE(c.payload.substr(0, 80));
        EXPECT_EQ(filtered(c.payload), c.expected);
    }
}

}  // namespace
}  // namespace tavro
