#include "core/model/archive_entry_table.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

std::string hex(std::mt19937& random, std::size_t digits, const char* alphabet = "0123456789abcdef") {
    std::string text;
    for (std::size_t i = 0; i < digits; ++i) text += alphabet[random() % 16];
    return text;
}

// Member names of every form the table keeps apart: an identity's 64
// lower-case digits, and names it keeps as text (upper case, a digit short,
// a hand-made name, one that sorts between digit names).
std::string memberName(std::mt19937& random) {
    switch (random() % 6) {
        case 0: return hex(random, 64, "0123456789ABCDEF");
        case 1: return hex(random, 63);
        case 2: return "hand-made " + std::to_string(random() % 50);
        case 3: return hex(random, 10) + "-";
        default: return hex(random, 64);
    }
}

// Paths in a few shared folders, and the odd ones: no folder at all, a bare
// name, a folder alone.
std::string pathFor(std::mt19937& random) {
    static const char* const folders[] = {"/library/", "/home/someone/Downloads/", "/media/disk/videos/", "/"};
    switch (random() % 8) {
        case 0: return "";
        case 1: return "clip " + std::to_string(random() % 100) + ".mp4";
        case 2: return "/library/sub/";
        default: return folders[random() % 4] + std::to_string(random()) + ".mp4";
    }
}

MediaArchive::Entry entryFor(std::mt19937& random, const std::string& name) {
    MediaArchive::Entry entry;
    entry.identity = random() % 4 == 0 ? "other " + name : name;
    if (random() % 2) entry.historicalPath = pathFor(random);
    for (unsigned i = random() % 3; i > 0; --i) {
        entry.artifacts.push_back({pathFor(random),
                                   static_cast<std::int64_t>(random()) - 100,
                                   random() % 3 == 0 ? hex(random, 64, "0123456789ABCDEF") : hex(random, 64)});
    }
    return entry;
}

std::map<std::string, MediaArchive::Entry> contentsOf(const ArchiveEntryTable& table) {
    std::map<std::string, MediaArchive::Entry> seen;
    std::string previous;
    table.forEach([&](std::string_view key, const MediaArchive::Entry& entry) {
        EXPECT_TRUE(seen.empty() || previous < key) << "out of order: " << previous << " then " << key;
        previous = std::string(key);
        seen.emplace(key, entry);
    });
    return seen;
}

// Tables built on tables, with entries put anew, replaced and put twice,
// hold exactly what a plain map of the same puts holds, and list it in the
// names' byte order.
TEST(ArchiveEntryTableTest, TablesBuiltOnTablesHoldWhatWasPutLastInNameOrder) {
    std::mt19937 random(7);
    std::map<std::string, MediaArchive::Entry> expected;
    std::vector<std::string> names;
    ArchiveEntryTable table;
    for (int round = 0; round < 6; ++round) {
        ArchiveEntryTable::Builder builder(table);
        for (int i = 0; i < 300; ++i) {
            const bool again = !names.empty() && random() % 3 == 0;
            const std::string name = again ? names[random() % names.size()] : memberName(random);
            if (!again) names.push_back(name);
            const auto entry = entryFor(random, name);
            builder.put(name, entry);
            expected[name] = entry;
        }
        table = std::move(builder).build();
        ASSERT_EQ(table.size(), expected.size());
        EXPECT_EQ(contentsOf(table), expected);
    }
    for (const auto& [name, entry] : expected) {
        EXPECT_EQ(table.find(name), entry) << name;
        EXPECT_TRUE(table.contains(name));
    }
    EXPECT_FALSE(table.find(std::string(64, '0')));
    EXPECT_FALSE(table.contains("never put"));
    EXPECT_GT(table.byteCount(), 0u);
}

TEST(ArchiveEntryTableTest, AnEmptyTableHasNothingAndBuildsEmpty) {
    const ArchiveEntryTable empty = ArchiveEntryTable::Builder().build();
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(contentsOf(empty).empty());
    EXPECT_FALSE(empty.find(""));
    EXPECT_EQ(ArchiveEntryTable::Builder(empty).build().size(), 0u);
}

}  // namespace
}  // namespace tavro
