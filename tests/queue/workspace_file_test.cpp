// The workspace file is used whole or not at all: any broken rule makes the
// workspace unavailable and leaves the file for the user to restore.

#include "core/queue/workspace_file.h"

#include <gtest/gtest.h>

#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// Formats n as eight hex digits before a fixed tail, so different numbers give different ids:
// uuid(33) is 00000021-0000-4000-8000-000000000000. That is 36 characters, and the 37th place in
// the array holds the terminating zero.
std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-000000000000", n);
    return text;
}

Json queueJson(const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"name", name}, {"stopped", false}};
}

// Both lists are written even when empty, but removedQueueIds appears only when a value is passed,
// so a file without that key can be told from one with an empty list.
Json fileWith(Json queues, Json categories = Json::array(), std::optional<Json> removedQueues = std::nullopt) {
    Json file{{"queues", std::move(queues)}, {"categories", std::move(categories)}};
    if (removedQueues) file["removedQueueIds"] = *removedQueues;
    return file;
}

TEST(WorkspaceFileTest, AcceptsAValidFileWithTrimmedNames) {
    // The name carries outer spaces and the host capitals, so the checks below pass only if
    // decoding trims the one and lowercases the other.
    const Json file = fileWith(Json::array({queueJson(uuid(1), "  Night  ")}),
                               Json::array({Json{{"id", uuid(2)}, {"name", "Music"}, {"folder", "/srv/music"},
                                                 {"host", "Music.Example"}}}),
                               Json::array({uuid(3)}));
    const auto definitions = decodeWorkspaceFile(file.dump());
    ASSERT_TRUE(definitions);
    EXPECT_EQ(definitions->queues.front().name, "Night");
    EXPECT_EQ(definitions->categories.front().host, "music.example");
    EXPECT_EQ(definitions->removedQueueIds, std::set<std::string>{uuid(3)});
    // fileWith() writes no key for removed categories, so the field has to read as absent here.
    EXPECT_FALSE(definitions->removedCategoryIds);
    // What is written reads back as the same definitions.
    EXPECT_EQ(decodeWorkspaceFile(encodeWorkspaceFile(*definitions)), definitions);
}

TEST(WorkspaceFileTest, RefusesEveryBrokenRule) {
    // Ids and names are distinct within each list (ids 1 to 33, names Q0 to Q32), so the number of
    // entries is what gets these files refused, not a repeated id or name.
    Json many = Json::array();
    for (int i = 0; i < 33; ++i) many.push_back(queueJson(uuid(i + 1), "Q" + std::to_string(i)));
    Json manyCategories = Json::array();
    for (int i = 0; i < 33; ++i) manyCategories.push_back(Json{{"id", uuid(i + 1)}, {"name", "C" + std::to_string(i)}});
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"not JSON", "{"},
        {"not an object", "[]"},
        {"no queues", R"({"categories":[]})"},
        {"33 queues", fileWith(many).dump()},
        {"33 categories", fileWith(Json::array(), manyCategories).dump()},
        {"repeated queue id", fileWith(Json::array({queueJson(uuid(1), "A"), queueJson(uuid(1), "B")})).dump()},
        {"queue id not a UUID", fileWith(Json::array({queueJson("night", "Night")})).dump()},
        {"removed id not a UUID", fileWith(Json::array(), Json::array(), Json::array({"x"})).dump()},
        {"queue also removed", fileWith(Json::array({queueJson(uuid(1), "A")}), Json::array(),
                                        Json::array({uuid(1)})).dump()},
        {"reserved name in other case", fileWith(Json::array({queueJson(uuid(1), "default")})).dump()},
        {"names equal without case", fileWith(Json::array({queueJson(uuid(1), "Night"), queueJson(uuid(2), "NIGHT")})).dump()},
        {"empty name", fileWith(Json::array({queueJson(uuid(1), "   ")})).dump()},
        {"relative category folder",
         fileWith(Json::array(), Json::array({Json{{"id", uuid(1)}, {"name", "C"}, {"folder", "music"}}})).dump()},
        {"wildcard host",
         fileWith(Json::array(), Json::array({Json{{"id", uuid(1)}, {"name", "C"}, {"host", "*.example"}}})).dump()},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails, and the label tells
    // which rule was let through.
    for (const auto& c : cases) EXPECT_FALSE(decodeWorkspaceFile(c.bytes)) << c.what;
}

TEST(WorkspaceFileTest, TheSizeLimitIsInclusive) {
    const std::string valid = fileWith(Json::array({queueJson(uuid(1), "Night")})).dump();
    // Spaces after the closing brace are legal JSON whitespace, so the padding changes the size
    // and nothing else. The subtraction needs the valid text to be no longer than the limit.
    const std::string padded = valid + std::string(WorkspaceLimits::maxFileBytes - valid.size(), ' ');
    ASSERT_EQ(padded.size(), WorkspaceLimits::maxFileBytes);
    EXPECT_TRUE(decodeWorkspaceFile(padded));
    EXPECT_FALSE(decodeWorkspaceFile(padded + " "));

    testkit::TempFolder folder("tavro-workspace");
    testkit::writeFile(folder.path() / "w.json", padded + " ");
    // One byte over the limit gives the unreadable flag together with default, empty definitions.
    EXPECT_EQ(readWorkspaceFile(folder.path() / "w.json"), (WorkspaceFileRead{{}, true}));
    // The same path is rewritten with one byte less, so size alone decides between the two
    // results.
    testkit::writeFile(folder.path() / "w.json", padded);
    EXPECT_FALSE(readWorkspaceFile(folder.path() / "w.json").unreadable);
}

TEST(WorkspaceFileTest, AMissingFileIsAnEmptyWorkspaceAndAFolderIsUnreadable) {
    testkit::TempFolder folder("tavro-workspace");
    EXPECT_EQ(readWorkspaceFile(folder.path() / "none.json"), WorkspaceFileRead{});
    // Something exists at this path but cannot be read as a file, so it must not pass for a
    // missing one, which would look like an empty workspace.
    fs::create_directory(folder.path() / "dir.json");
    EXPECT_TRUE(readWorkspaceFile(folder.path() / "dir.json").unreadable);
}

}  // namespace
}  // namespace tavro
