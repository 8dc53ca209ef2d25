/*
 * Pins down what callers read from an EngineError: its code, its message, equality, whether a
 * retry makes sense and whether it means cancellation. Nine cases carry the raiser's text, and
 * three have a fixed sentence that replaces whatever text is passed in. The retry answer is drawn
 * from the message, so wording matters there, while cancellation is decided by the kind of failure
 * and never by its text. The tests share no state.
 */
#include "core/model/engine_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/cancellation.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Case = EngineError::Case;

TEST(EngineErrorTest, CodesAreTheCaseNames) {
    // code() and caseName() must both give exactly this spelling, so renaming a case changes a
    // text that callers can see.
    const std::vector<std::pair<Case, std::string>> cases = {
        {Case::drm, "drm"},
        {Case::live, "live"},
        {Case::expired, "expired"},
        {Case::badManifest, "badManifest"},
        {Case::http, "http"},
        {Case::remux, "remux"},
        {Case::unsupported, "unsupported"},
        {Case::loginRequired, "loginRequired"},
        {Case::extractorOutdated, "extractorOutdated"},
        {Case::cancelled, "cancelled"},
        {Case::waitingToStart, "waitingToStart"},
        {Case::previouslyDownloaded, "previouslyDownloaded"},
    };
    for (const auto& [kind, code] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(EngineError(kind, "m").code(), code);
        EXPECT_EQ(caseName(kind), code);
    }
    // "extractor" has 9 letters and "Outdated" 8, so the full code is 17 characters long.
    EXPECT_EQ(EngineError::extractorOutdated("x").code().size(), 17u);
}

TEST(EngineErrorTest, PayloadCasesKeepTheRaisersMessage) {
    // The line break, the status and the address must come back untouched. Only the retry rule
    // shortens a message; message(), userMessage() and what() do not.
    const std::string text = "Line one\nHTTP 403 from https://example.test/a?b=c";
    for (Case kind : {Case::drm, Case::live, Case::expired, Case::badManifest, Case::http,
                      Case::remux, Case::unsupported, Case::loginRequired,
                      Case::extractorOutdated}) {
        const EngineError error(kind, text);
        EXPECT_EQ(error.message(), text);
        EXPECT_EQ(error.userMessage(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
    // An empty text stays empty; no default sentence is put in its place.
    EXPECT_EQ(EngineError::http("").message(), "");
}

TEST(EngineErrorTest, FieldlessCasesHaveFixedSentencesWhateverTheyAreGiven) {
    const std::vector<std::pair<EngineError, std::string>> cases = {
        {EngineError::cancelled(), "cancelled"},
        {EngineError::waitingToStart(), "Saved for later; choose Start in Downloading."},
        {EngineError::previouslyDownloaded(),
         "Previously downloaded. The original file is missing. Choose Download again in Review "
         "to fetch another copy."},
    };
    for (const auto& [error, sentence] : cases) {
        SCOPED_TRACE(error.code());
        EXPECT_EQ(error.message(), sentence);
        EXPECT_STREQ(error.what(), sentence.c_str());
        // A raiser's text cannot replace the fixed sentence.
        EXPECT_EQ(EngineError(error.kind(), "something else").message(), sentence);
        // Follows from the fixed sentence: the differing text is dropped on construction, so
        // nothing is left to tell the two errors apart.
        EXPECT_EQ(EngineError(error.kind(), "something else"), error);
    }
    // For this case the code and the sentence are the same word, "cancelled".
    EXPECT_EQ(EngineError::cancelled().code(), EngineError::cancelled().message());
}

TEST(EngineErrorTest, EqualityComparesCaseAndMessage) {
    EXPECT_EQ(EngineError::badManifest("a"), EngineError::badManifest("a"));
    EXPECT_NE(EngineError::badManifest("a"), EngineError::badManifest("b"));
    // The same text under another case is a different error.
    EXPECT_NE(EngineError::badManifest("a"), EngineError::http("a"));
    EXPECT_NE(EngineError::cancelled(), EngineError::waitingToStart());
}

// One row of the retry table. The name only labels a failing row in the test output.
struct RetryCase {
    const char* name;
    EngineError error;
    bool retryable;
};

TEST(EngineErrorTest, RetryRule) {
    // Markers are found as plain substrings, whatever the letter case, so "http 5000" counts
    // because it contains "http 500". The statuses 429, 500, 502, 503 and 504 qualify, while 403,
    // 404 and 501 do not. A message without a marker, including a blank one, is not retried. The
    // last rows carry good markers under other cases and must still be refused.
    const std::vector<RetryCase> cases = {
        {"503 with reason", EngineError::http("HTTP 503 Service Unavailable"), true},
        {"plain 503", EngineError::http("HTTP 503"), true},
        {"404", EngineError::http("HTTP 404"), false},
        {"501", EngineError::http("HTTP 501"), false},
        {"plain substring", EngineError::http("http 5000"), true},
        {"429", EngineError::http("HTTP 429 Too Many Requests"), true},
        {"500", EngineError::http("HTTP 500"), true},
        {"502", EngineError::http("HTTP 502"), true},
        {"504", EngineError::http("HTTP 504"), true},
        {"reset, any case", EngineError::http("Connection RESET by peer"), true},
        {"aborted", EngineError::http("connection aborted"), true},
        {"connect timeout", EngineError::http("Connection timed out after 30001 ms"), true},
        {"timed out", EngineError::http("The request timed out."), true},
        {"timeout", EngineError::http("Operation TIMEOUT"), true},
        {"unreachable", EngineError::http("Network is unreachable"), true},
        {"offline", EngineError::http("The Internet connection appears to be offline."), true},
        {"nsurlerror", EngineError::http("NSURLErrorDomain -1005"), true},
        {"broken pipe", EngineError::http("write: Broken pipe"), true},
        {"temporarily", EngineError::http("Resource temporarily unable"), true},
        {"not connected", EngineError::http("Socket is not connected"), true},
        {"resolve", EngineError::http("Failed to resolve host"), true},
        {"nodename", EngineError::http("nodename nor servname provided, or not known"), true},
        {"errno 54", EngineError::http("[Errno 54] Connection reset"), true},
        {"errno 8", EngineError::http("[Errno 8] lookup failed"), true},
        {"empty", EngineError::http(""), false},
        {"blank", EngineError::http(" \n\t "), false},
        {"hard failure", EngineError::http("HTTP 403"), false},
        {"only http qualifies: remux", EngineError::remux("connection reset"), false},
        {"only http qualifies: badManifest", EngineError::badManifest("HTTP 503"), false},
        {"only http qualifies: expired", EngineError::expired("timed out"), false},
        {"cancelled", EngineError::cancelled(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.isRetryable(), c.retryable);
    }
}

TEST(EngineErrorTest, RetryIsJudgedOnTheCompactLineOnly) {
    // The chosen line is the last one mentioning "error"; markers elsewhere do
    // not count.
    EXPECT_FALSE(EngineError::http("Connection reset, retrying\nERROR: HTTP 404 Not Found\ndone")
                     .isRetryable());
    // When no line mentions "error", the last line is judged. Here that is the 404; in the next
    // check the order is reversed and the 503 wins, with \r\n accepted as a line break.
    EXPECT_FALSE(EngineError::http("HTTP 503 earlier\nHTTP 404").isRetryable());
    EXPECT_TRUE(EngineError::http("HTTP 404 earlier\r\nHTTP 503").isRetryable());
    EXPECT_TRUE(EngineError::http("progress 10%\nerror: connection reset\nprogress 20%")
                    .isRetryable());
    // A marker beyond the 239th character is cut off by the compact form.
    EXPECT_FALSE(EngineError::http(std::string(300, 'x') + " timeout").isRetryable());
}

TEST(EngineErrorTest, IsCancellationCoversBothCancellationFailures) {
    EXPECT_TRUE(isCancellation(EngineError::cancelled()));
    EXPECT_TRUE(isCancellation(CancellationError()));
    // The word "cancelled" in the text is not enough: an http error or a runtime_error with that
    // message remains an ordinary failure.
    EXPECT_FALSE(isCancellation(EngineError::http("cancelled")));
    EXPECT_FALSE(isCancellation(EngineError::waitingToStart()));
    EXPECT_FALSE(isCancellation(std::runtime_error("cancelled")));

    // Caught by reference to the base class, the error keeps its real type, so it is still
    // recognised. Catching by value would slice it down to a plain std::exception.
    try {
        throw EngineError::cancelled();
    } catch (const std::exception& error) {
        EXPECT_TRUE(isCancellation(error));
    }

    // Stored failures, as parallel work keeps them.
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(CancellationError())));
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(EngineError::cancelled())));
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(EngineError::http("cancelled"))));
    // The pointer may hold something that is not a std::exception, here an int. That counts as no
    // cancellation and must not escape from the check.
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(42)));
    // An empty pointer holds no failure. Rethrowing one is undefined behaviour, so this case needs
    // an answer of its own.
    EXPECT_FALSE(isCancellation(std::exception_ptr()));

    // The core's own form speaks like the engine's.
    EXPECT_EQ(CancellationError().code(), EngineError::cancelled().code());
    EXPECT_EQ(CancellationError().userMessage(), EngineError::cancelled().userMessage());
}

}  // namespace
}  // namespace tavro
