// The streamed read of the job file takes and refuses exactly what reading
// it whole does, in blocks of any size and on one thread or several.

#include "core/queue/jobs_file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/queue/jobs_file.h"
#include "core/util/crypto.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;
using testkit::sampleQueueRow;

TEST(JobsFileReaderTest, ReadsWhatTheWholeFileReaderReadsAndRefusesWhatItRefuses) {
    JobSummary tricky = sampleQueueRow("t", State::done);
    // Brackets, braces, quotes and escapes inside texts must not cut a row.
    tricky.title = "a } ] [ { \" \\ \\\" }]";
    tricky.message = std::string("line\nbreak \u00e9 \\u0000");
    const std::string rows = encodeJobsFile({sampleQueueRow("a", State::queued), tricky});
    const std::vector<std::string> texts = {
        "[]",
        " \n[ ] \n",
        rows,
        "\n" + rows + "\n\t ",
        // Refused:
        "",
        "{}",
        "[",
        "[{\"jobId\":\"a\"}",  // cut short
        rows + "x",
        // The whole-file reader once took a NUL byte for the end of the text.
        std::string("[]\r\r\0\0\0#\r", 9),
        rows + std::string("\0", 1),
        "[1]",
        "[[]]",
        "[{\"jobId\":\"a\",\"title\":\"t\",\"state\":\"queued\"},]",
        "[{\"jobId\":\"a\",\"title\":\"t\",\"state\":\"queued\"} {\"jobId\":\"b\"}]",
        "[{\"jobId\":\"a\",\"title\":\"t\",\"state\":\"nope\"}]",
        "[{\"jobId\":\"a\",\"title\":\"t\",\"state\":\"queued\"]",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        std::optional<std::vector<JobSummary>> whole;
        try {
            whole = decodeJobsFile(text);
        } catch (const JobsFileDecodeError&) {
        }
        if (!whole) {
            EXPECT_THROW(decodeJobsFileContents(text), JobsFileDecodeError);
            continue;
        }
        const JobsFileContents streamed = decodeJobsFileContents(text);
        EXPECT_EQ(streamed.rows.summaries(), *whole);
        EXPECT_EQ(streamed.digest, sha256Hex(text));
        EXPECT_EQ(streamed.bytes, text.size());
    }
}

// A library past the size where rows are decoded on several threads, read
// from disk in blocks that cut rows anywhere: every row, in order.
TEST(JobsFileReaderTest, ALargeLibraryIsReadInOrderAcrossBlocksAndThreads) {
    std::vector<JobSummary> rows;
    std::size_t bytes = 0;
    for (int i = 0; bytes < 3 * JobsFileReading::blockBytes; ++i) {
        JobSummary row = sampleQueueRow("row-" + std::to_string(i), i % 3 ? State::done : State::error);
        row.message = std::string(static_cast<std::size_t>(i % 700), 'm');
        bytes += encodeStoredRow(row).size();
        rows.push_back(std::move(row));
    }
    testkit::TempFolder folder("tavro-reader");
    const auto path = folder.path() / "jobs.json";
    const std::string text = encodeJobsFile(rows);
    testkit::writeFile(path, text);
    const auto read = readJobsFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rows.summaries(), decodeJobsFile(text));
    EXPECT_EQ(read->digest, sha256Hex(text));
    EXPECT_FALSE(readJobsFile(folder.path() / "absent.json"));

    // A bad row late in the file refuses the whole library.
    testkit::writeFile(path, text.substr(0, text.size() - 1) + ",{\"title\":\"no id\"}]");
    EXPECT_THROW(readJobsFile(path), JobsFileDecodeError);
}

}  // namespace
}  // namespace tavro
