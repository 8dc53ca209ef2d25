#include "core/util/shared_text.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(SharedTextTest, HoldsItsTextAndComparesByIt) {
    const std::string long_ = "https://cdn.example.com/path/to/seg_000001.ts";
    const SharedText a(long_);
    EXPECT_EQ(a.view(), long_);
    EXPECT_EQ(a.str(), long_);
    EXPECT_EQ(a, long_);
    EXPECT_EQ(a, long_.c_str());
    EXPECT_EQ(a, SharedText(long_));  // made apart, equal all the same
    EXPECT_NE(a, SharedText(long_ + "x"));
    EXPECT_EQ(SharedText("https://cdn.example.com/", "a.ts"), "https://cdn.example.com/a.ts");
    EXPECT_EQ(SharedText("", "a"), "a");
    std::ostringstream printed;
    printed << a;
    EXPECT_EQ(printed.str(), long_);

    for (const SharedText& empty : {SharedText(), SharedText(""), SharedText("", "")}) {
        EXPECT_TRUE(empty.empty());
        EXPECT_EQ(empty, "");
        EXPECT_EQ(empty, SharedText());
    }
    // Bytes, not characters: NUL and non-UTF-8 bytes stay as they are.
    const std::string bytes("a\0\xff", 3);
    EXPECT_EQ(SharedText(bytes).view(), bytes);
}

TEST(SharedTextTest, CopiesShareTheCharactersAndOutliveTheOriginal) {
    std::vector<SharedText> copies;
    {
        SharedText original("https://cdn.example.com/shared.ts");
        copies.assign(3, original);
        SharedText moved = std::move(original);
        EXPECT_TRUE(original.empty());  // a moved-from text is empty
        copies.push_back(moved);
        copies[1] = copies[1];  // self-assignment keeps the text
        copies[2] = SharedText("other");
    }
    EXPECT_EQ(copies[0].view().data(), copies[1].view().data());
    EXPECT_EQ(copies[0].view().data(), copies[3].view().data());
    EXPECT_EQ(copies[0], "https://cdn.example.com/shared.ts");
    EXPECT_EQ(copies[2], "other");
}

TEST(SharedTextTest, CopiesOnManyThreadsReleaseTheTextOnce) {
    // Under the address sanitizer a count that loses an increment or
    // decrement shows as a leak or a use after free.
    const SharedText text("https://cdn.example.com/threads.ts");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([text] {
            std::vector<SharedText> copies;
            for (int i = 0; i < 10000; ++i) copies.push_back(text);
            copies.clear();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(text, "https://cdn.example.com/threads.ts");
}

TEST(SharedTextArenaTest, TextsOutliveTheArenaAcrossManyChunks) {
    // Enough texts to fill chunks of every size up to the largest, which lie
    // on large pages: every text must read back and be released once (the
    // address sanitizer reports a chunk freed early or never).
    std::vector<SharedText> kept;
    std::vector<std::string> expected;
    {
        SharedTextArena arena;
        for (int i = 0; i < 200000; ++i) {
            const std::string name = "seg_" + std::to_string(i) + ".ts";
            SharedText text = arena.make("https://cdn.example.com/v/", name);
            if (i % 997 == 0) {
                kept.push_back(text);
                expected.push_back("https://cdn.example.com/v/" + name);
            }
        }
        // Empty, and too long for a chunk: made like any other text.
        EXPECT_TRUE(arena.make("", "").empty());
        const std::string big(SharedTextArena::firstChunkBytes, 'x');
        kept.push_back(arena.make(big));
        expected.push_back(big);
    }
    ASSERT_EQ(kept.size(), expected.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], expected[i]);
    // An arena text equals the same text made apart, and copies share it.
    SharedTextArena arena;
    const SharedText made = arena.make("https://cdn.example.com/", "a.ts");
    EXPECT_EQ(made, SharedText("https://cdn.example.com/a.ts"));
    SharedText copy = made;
    EXPECT_EQ(copy.view().data(), made.view().data());
    copy = SharedText("other");
    EXPECT_EQ(made, "https://cdn.example.com/a.ts");
}

TEST(SharedTextArenaTest, CopiesOnManyThreadsReleaseTheChunkOnce) {
    std::vector<SharedText> texts;
    {
        SharedTextArena arena;
        for (int i = 0; i < 64; ++i) texts.push_back(arena.make("https://cdn.example.com/", std::to_string(i)));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([texts] {
            std::vector<SharedText> copies;
            for (int i = 0; i < 2000; ++i) copies.insert(copies.end(), texts.begin(), texts.end());
        });
    }
    for (std::thread& thread : threads) thread.join();
    texts.resize(1);
    EXPECT_EQ(texts[0], "https://cdn.example.com/0");
}

}  // namespace
}  // namespace tavro
