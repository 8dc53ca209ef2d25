// Titles and job ids from outside become names that stay in their folder,
// never hide, never name "." or "..", and fit a file system's 255 bytes.

#include "core/engine/output_naming.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "core/util/crypto.h"
#include "core/util/text.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += piece;
    return result;
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(OutputNamingTest, TitlesBecomeSafeStems) {
    struct Case {
        std::string title;
        std::string stem;
    };
    const Case cases[] = {
        {"  Holiday / Part 1?  ", "Holiday - Part 1-"},
        {"", "video"},
        {" \n\t ", "video"},
        {"Café Ωmega 東京 ٣", "Café Ωmega 東京 ٣"},
        {"a_b-c.d", "a_b-c.d"},
        {"..", "video"},
        {".", "video"},
        {"...hidden", "hidden"},
        {". hidden", " hidden"},
        {"../../etc/passwd", "-..-etc-passwd"},
        {"back\\slash", "back-slash"},
        {std::string("nul\0byte", 8), "nul-byte"},
        {"bell\x07tab\tline\x1b", "bell-tab-line-"},
        {"a\u200db", "a-b"},  // a zero-width joiner is a format character
        {"trailing...", "trailing..."},
        {"\xff\xfe broken", "-- broken"},
        {"family 👨‍👩‍👧 ok", "family ----- ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizedTitle(c.title), c.stem) << c.title;
    }
}

TEST(OutputNamingTest, LongTitlesAreCutOnCharacterBoundaries) {
    // 300 characters in several scripts, and letters carrying marks whose
    // cut would otherwise fall inside a character.
    const std::string titles[] = {
        repeated("a", 300),
        repeated("é", 300),                  // two bytes each
        repeated("東", 300),                  // three bytes each
        repeated("𝒜", 300),                  // four bytes each, a letter
        repeated("e\u0301\u0323", 300),      // a letter with two marks: five bytes, one character
        repeated("क्षि", 300),                 // Devanagari clusters
        "x" + repeated("\u0301", 400),       // one character far larger than the cap
    };
    for (const auto& title : titles) {
        const std::string stem = sanitizedTitle(title);
        EXPECT_LE(stem.size(), OutputNames::maxStemBytes) << title.substr(0, 12);
        EXPECT_FALSE(stem.empty());
        EXPECT_TRUE(text::isValidUtf8(stem));
        if (title.front() != 'x') {
            EXPECT_EQ(title.compare(0, stem.size(), stem), 0) << "the stem is a prefix of whole characters";
            // The cut ends on a boundary: one more character would not fit.
            EXPECT_GT(text::graphemePrefix(title, text::graphemeCount(stem) + 1).size(), OutputNames::maxStemBytes);
        } else {
            EXPECT_EQ(stem, "video") << "nothing whole fits, so the fallback stands";
        }
    }
}

TEST(OutputNamingTest, FreeNamesCarryJobIdHeightAndNumbers) {
    TempFolder folder("tavro-naming");
    const fs::path& dir = folder.path();
    EXPECT_EQ(uniqueOutputURL(dir, "Clip", 1080, "mp4", "3f2a9c1d-77aa-4e0b"), dir / "Clip-3f2a9c1d-1080p.mp4");
    touch(dir / "Clip-3f2a9c1d-1080p.mp4");
    EXPECT_EQ(uniqueOutputURL(dir, "Clip", 1080, "mp4", "3f2a9c1d-77aa-4e0b"), dir / "Clip-3f2a9c1d-1080p (2).mp4");
    touch(dir / "Clip-3f2a9c1d-1080p (2).mp4");
    EXPECT_EQ(uniqueOutputURL(dir, "Clip", 1080, "mp4", "3f2a9c1d-77aa-4e0b"), dir / "Clip-3f2a9c1d-1080p (3).mp4");

    EXPECT_EQ(uniqueOutputURL(dir, "Clip", std::nullopt, "mp4", std::nullopt), dir / "Clip.mp4");
    EXPECT_EQ(uniqueOutputURL(dir, "Clip", std::nullopt, "mp4", ""), dir / "Clip.mp4");
    EXPECT_EQ(uniqueOutputURL(dir, "Clip", std::nullopt, "mp4", "abc"), dir / "Clip-abc.mp4");

    // A folder and a dangling link take a name as much as a file does.
    fs::create_directory(dir / "Taken.mp4");
    fs::create_symlink(dir / "nowhere", dir / "Taken (2).mp4");
    EXPECT_EQ(uniqueOutputURL(dir, "Taken", std::nullopt, "mp4", std::nullopt), dir / "Taken (3).mp4");
}

TEST(OutputNamingTest, AFolderWhoseNamesCannotBeCheckedOrAreAllTakenEndsTheSearch) {
    TempFolder folder("tavro-naming");
    const fs::path& dir = folder.path();
    // A file where the folder should be: every name fails the same way,
    // which is an error, not a taken name.
    touch(dir / "file");
    try {
        (void)uniqueOutputURL(dir / "file", "Clip", std::nullopt, "mp4", std::nullopt);
        FAIL() << "no failure";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::not_a_directory);
    }

    touch(dir / "Clip.mp4");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)uniqueOutputURL(dir, "Clip", std::nullopt, "mp4", std::nullopt, stop.get_token()),
                 CancellationError);

    for (std::uint64_t n = 2; n <= OutputNames::maxNumberedNames; ++n) touch(dir / ("Clip (" + std::to_string(n) + ").mp4"));
    try {
        (void)uniqueOutputURL(dir, "Clip", std::nullopt, "mp4", std::nullopt);
        FAIL() << "no failure";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::http(std::string(OutputNameMessages::noFreeName)));
    }
    fs::remove(dir / ("Clip (" + std::to_string(OutputNames::maxNumberedNames) + ").mp4"));
    EXPECT_EQ(uniqueOutputURL(dir, "Clip", std::nullopt, "mp4", std::nullopt),
              dir / ("Clip (" + std::to_string(OutputNames::maxNumberedNames) + ").mp4"));
}

TEST(OutputNamingTest, OnlyTheSafeJobIdEntersAName) {
    TempFolder folder("tavro-naming");
    const fs::path& dir = folder.path();
    for (const char* hostile : {"../../x", "a/b/c/d/e", "..", "id with space", "tab\tid"}) {
        const fs::path made = uniqueOutputURL(dir, "Clip", std::nullopt, "mp4", hostile);
        EXPECT_EQ(made.parent_path(), dir) << hostile;
        const std::string name = made.filename().string();
        ASSERT_EQ(name.size(), std::string("Clip-12345678.mp4").size()) << name;
        // The unsafe id was replaced by a fresh UUID, of which 8 digits show.
        EXPECT_TRUE(isUuidText(sanitizedJobId(hostile)));
        for (char c : name.substr(5, 8)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << name;
    }
}

TEST(OutputNamingTest, EveryNameFitsAFileSystem) {
    TempFolder folder("tavro-naming");
    const fs::path& dir = folder.path();
    const std::string longId = repeated("東", 64);  // the longest safe id in characters
    ASSERT_EQ(sanitizedJobId(longId), longId);
    for (const auto& title : {repeated("東", 300), repeated("𝒜", 300), repeated("a", 300)}) {
        fs::path made = uniqueOutputURL(dir, title, std::int64_t{4320}, "webm", longId);
        EXPECT_LE(made.filename().string().size(), OutputNames::maxNameBytes);
        // The name is usable: the file can really be made, and so can its
        // numbered neighbours.
        for (int n = 0; n < 3; ++n) {
            std::ofstream out(made);
            ASSERT_TRUE(out.good()) << made.filename();
            out << "x";
            out.close();
            made = uniqueOutputURL(dir, title, std::int64_t{4320}, "webm", longId);
            EXPECT_LE(made.filename().string().size(), OutputNames::maxNameBytes);
        }
    }
}

TEST(OutputNamingTest, JobIdsAreKeptOnlyWhenPlainlySafe) {
    const std::string sixtyFour(64, 'a');
    struct Case {
        std::string id;
        std::optional<std::string> kept;  // absent: replaced by a fresh UUID
    };
    const Case cases[] = {
        {"job_2024-01.a", "job_2024-01.a"},
        {"  job-7  ", "job-7"},
        {"\n3F2A9C1D-77AA-4E0B-9C1D-3F2A9C1D77AA\t", "3F2A9C1D-77AA-4E0B-9C1D-3F2A9C1D77AA"},
        {"Ωμέγα_東京", "Ωμέγα_東京"},
        {".hidden", ".hidden"},  // one dot is a plain character in an id
        {sixtyFour, sixtyFour},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a..b", std::nullopt},
        {"a/b", std::nullopt},
        {"a\\b", std::nullopt},
        {"a b", std::nullopt},
        {sixtyFour + "a", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"a\x01", std::nullopt},
        {"emoji😀", std::nullopt},
        {"\xff", std::nullopt},
        {repeated("𝒜", 64), std::nullopt},  // 64 letters, 256 bytes: too long for the names built from it
    };
    for (const auto& c : cases) {
        const std::string safe = sanitizedJobId(c.id);
        if (c.kept) {
            EXPECT_EQ(safe, *c.kept) << c.id;
        } else {
            EXPECT_TRUE(isUuidText(safe)) << c.id << " -> " << safe;
            EXPECT_EQ(safe, text::uppercased(safe));
            EXPECT_NE(sanitizedJobId(c.id), safe) << "each replacement is fresh";
        }
    }
}

TEST(OutputNamingTest, DigestIsTheSha256InLowerCaseHex) {
    EXPECT_EQ(cacheDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(cacheDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(cacheDigest(std::string("\0\xff", 2)).size(), 64u);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(OutputNamingTest, OnlyAShortAlphanumericExtensionIsTakenOver) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const std::vector<Case> names = {
        {"clip.mp4", "mp4"},          {"clip.WEBM", "WEBM"},       {"a.b.m3u8", "m3u8"},
        {"clip", "bin"},              {"clip.", "bin"},            {".bashrc", "bin"},
        {"x.abcdefghij", "abcdefghij"}, {"x.abcdefghijk", "bin"},  {"x.mp 4", "bin"},
        {"x.mp4%00", "bin"},          {"x.m\xc3\xa4", "bin"},     {"x.a/b", "bin"},
        {"", "bin"},
    };
    for (const auto& c : names) EXPECT_EQ(safeExtension(c.name, "bin"), c.expected) << c.name;

    const std::vector<Case> urls = {
        {"https://m.test/v/clip.webm?name=x.exe#frag.iso", "webm"},
        {"https://m.test/v/clip?download=file.exe", "mp4"},
        {"https://m.test/v/clip.mp4/", "mp4"},
        {"https://m.test.com/", "mp4"},
        {"https://m.test/v/clip.%2e%2e%2fetc", "mp4"},
        {"https://m.test/v/a.b%20c", "mp4"},
    };
    for (const auto& c : urls) EXPECT_EQ(safeExtension(*Url::parse(c.name), "mp4"), c.expected) << c.name;
}

}  // namespace
}  // namespace tavro
