/*
 * Checks the small JSON file that lets a download resume: a digest of the source, the server's tag
 * and the total size. write stores these under sorted keys, and read returns an equal checkpoint,
 * or none when the file is absent, too large or fails decode. digest condenses a Source into 64
 * characters, so a changed source can be told from the one the file was written for.
 */
#include "core/fetch/resume_checkpoint.h"

#include <gtest/gtest.h>

#include "core/model/source.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

const std::string kDigest(64, 'a');

TEST(ResumeCheckpointTest, WritesSortedKeysAndReadsBack) {
    testkit::TempFolder dir;
    const ResumeCheckpoint checkpoint{kDigest, "\"5f3a-1c2b\"", 600'000};
    const auto file = ResumeCheckpoint::pathFor(dir / "clip.mp4");
    EXPECT_EQ(file.filename(), "clip.mp4.resume.json");
    checkpoint.write(file);
    // The whole text is compared, so key order, spacing and the escaped quotes inside the tag are
    // all fixed by this test.
    EXPECT_EQ(testkit::readFile(file),
              R"({"sourceDigest":")" + kDigest + R"(","tag":"\"5f3a-1c2b\"","total":600000})");
    EXPECT_EQ(ResumeCheckpoint::read(file), checkpoint);
    // Nothing but the finished file may remain in the folder after a write.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4.resume.json"});
}

TEST(ResumeCheckpointTest, AnythingButAUsableCheckpointReadsAsNone) {
    // JSON text for a tag whose value includes its own quotes, hence the escaped inner pair.
    const std::string tag = R"("\"v1\"")";
    const std::vector<std::pair<const char*, std::string>> cases{
        {"not JSON", "{"},
        {"array", "[]"},
        {"missing total", R"({"sourceDigest":")" + kDigest + R"(","tag":)" + tag + "}"},
        {"string total", R"({"sourceDigest":")" + kDigest + R"(","tag":)" + tag + R"(,"total":"5"})"},
        {"zero total", R"({"sourceDigest":")" + kDigest + R"(","tag":)" + tag + R"(,"total":0})"},
        {"short digest", R"({"sourceDigest":"abc","tag":)" + tag + R"(,"total":5})"},
        {"upper-case digest", R"({"sourceDigest":")" + std::string(64, 'A') + R"(","tag":)" + tag + R"(,"total":5})"},
        {"weak tag", R"({"sourceDigest":")" + kDigest + R"(","tag":"W/\"v1\"","total":5})"},
        {"tag with a line break", R"({"sourceDigest":")" + kDigest + R"(","tag":"\"a\r\nX: 1\"","total":5})"},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(ResumeCheckpoint::decode(text)) << name;
    // The same digest and tag with a total of 5 are accepted, which shows that the cases above
    // fail for their one altered field. An unknown key does no harm.
    EXPECT_TRUE(ResumeCheckpoint::decode(R"({"sourceDigest":")" + kDigest + R"(","tag":)" + tag +
                                         R"(,"total":5,"other":null})"));

    testkit::TempFolder dir;
    EXPECT_FALSE(ResumeCheckpoint::read(dir / "missing.resume.json"));
    // A huge file is not read whole.
    testkit::writeFile(dir / "big.resume.json", std::string(1 << 20, ' ') +
                                                         R"({"sourceDigest":")" + kDigest + R"(","tag":)" + tag +
                                                         R"(,"total":5})");
    EXPECT_FALSE(ResumeCheckpoint::read(dir / "big.resume.json"));
}

TEST(ResumeCheckpointTest, DigestFollowsEveryFieldOfTheSource) {
    Source base;
    base.url = "https://media.example/clip.mp4";
    const std::string digest = ResumeCheckpoint::digest(base);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(ResumeCheckpoint::digest(base), digest);
    // Each copy differs from the base in a single field, so a changed digest can be traced to that
    // field.
    Source cookie = base;
    cookie.cookie = "a=1";
    Source header = base;
    header.extraHeaders["Origin"] = "https://media.example";
    Source flag = base;
    flag.credentialRefreshRequired = true;
    for (const Source& changed : {cookie, header, flag}) EXPECT_NE(ResumeCheckpoint::digest(changed), digest);
}

}  // namespace
}  // namespace tavro
