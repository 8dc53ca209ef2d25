#include "core/util/shared_text.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavro {
namespace {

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

}  // namespace
}  // namespace tavro
