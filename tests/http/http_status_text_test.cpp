/*
 * Compares httpStatusSentence with a table of statuses and full sentences, then wraps each
 * sentence in EngineError::http and checks the error's retry verdict.
 */
#include "core/http/http_status_text.h"

#include <gtest/gtest.h>

#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(HTTPStatusTextTest, EachStatusReadsAsASentenceThatStillNamesTheStatus) {
    struct Row {
        std::int64_t status;
        const char* sentence;
        bool retryable;  // as an EngineError http carrying the sentence
    };
    const Row rows[] = {
        {404, "The server has no file at this address (HTTP 404).", false},
        {403, "The server refused access to this file (HTTP 403).", false},
        {410, "The file is no longer on the server (HTTP 410).", false},
        {429, "The server is receiving too many requests; try again later (HTTP 429).", true},
        {503, "The server is unavailable for now (HTTP 503).", true},
        {504, "The server's gateway timed out (HTTP 504).", true},
        // Statuses without words of their own fall back to their class.
        {418, "The server refused the request (HTTP 418).", false},
        {599, "The server could not answer the request (HTTP 599).", false},
        {206, "The server gave an answer that cannot be downloaded (HTTP 206).", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(httpStatusSentence(row.status), row.sentence);
        // The error is given the sentence and no separate number, so rewording a sentence can
        // change its retry verdict too. The verdict is not one per hundred: 503 and 599 are both
        // 5xx, yet 599, which uses the fallback words of its class, is expected not to be retried.
        EXPECT_EQ(EngineError::http(httpStatusSentence(row.status)).isRetryable(), row.retryable) << row.status;
    }
}

}  // namespace
}  // namespace tavro
