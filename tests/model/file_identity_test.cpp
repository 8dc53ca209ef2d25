/*
 * Checks the identity used to tell whether a file is still the one seen earlier. It consists of
 * device, inode, size, modification time and birth time, with times held as seconds from a
 * reference date. The tests read it from real files in temporary folders, build it from hand-made
 * attributes and pass it through JSON. All five values take part in equality, so each path must
 * preserve them exactly.
 */
#include "core/model/file_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <limits>

#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::TempFolder;
using testkit::writeFile;

TEST(FileIdentityTest, ReadsTheAttributesOfARegularFile) {
    TempFolder folder;
    auto path = folder / "clip.mp4";
    writeFile(path, "twelve bytes");
    auto identity = FileIdentity::read(path);
    // The lines below dereference the result, so the test has to stop here if nothing was read.
    ASSERT_TRUE(identity);

    // Asks the system directly, so the expected values do not depend on the code under test.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(identity->device, info.st_dev);
    EXPECT_EQ(identity->inode, info.st_ino);
    EXPECT_EQ(identity->bytes, 12);
    // The whole seconds are shifted to the reference date as integers before the fraction is
    // added, which leaves the double more digits for the nanoseconds.
    EXPECT_DOUBLE_EQ(identity->modified, static_cast<double>(info.st_mtim.tv_sec - referenceDateUnixSeconds) +
                                             info.st_mtim.tv_nsec / 1e9);
    EXPECT_EQ(FileIdentity::read(path), identity) << "reading twice gives the same identity";
}

TEST(FileIdentityTest, OnlyRegularFilesHaveAnIdentity) {
    TempFolder folder;
    auto target = folder / "target";
    writeFile(target, "x");
    // The link points to a regular file that does have an identity, as the last check shows, so
    // the refusal is due to the link itself.
    std::filesystem::create_symlink(target, folder / "link");
    EXPECT_FALSE(FileIdentity::read(folder / "link")) << "a final link is never followed";
    EXPECT_FALSE(FileIdentity::read(folder.path()));
    EXPECT_FALSE(FileIdentity::read(folder / "missing"));
    EXPECT_TRUE(FileIdentity::read(target));
}

TEST(FileIdentityTest, SurvivesRenamesAndMetadataChangesButNotReplacement) {
    // Publishing renames a file and marks it with extended attributes; neither
    // may make a checked file look changed. A new file under the name must.
    TempFolder folder;
    auto path = folder / "a.mkv";
    writeFile(path, "content");
    auto before = FileIdentity::read(path);
    ASSERT_TRUE(before);

    auto renamed = folder / "b.mkv";
    std::filesystem::rename(path, renamed);
    ::chmod(renamed.c_str(), 0600);
    ::setxattr(renamed.c_str(), "user.xdg.origin.url", "https://example.test/", 21, 0);  // may be unsupported
    // Changing the mode or an extended attribute moves the inode's change time, which is not part
    // of the identity. The five values that are part of it stay as they were.
    EXPECT_EQ(FileIdentity::read(renamed), before);

    // The new file is written while the old one still exists, so the two cannot share an inode
    // number. Deleting the old file first could let the file system reuse its number.
    writeFile(folder / "c.mkv", "content");
    std::filesystem::rename(folder / "c.mkv", renamed);
    auto replaced = FileIdentity::read(renamed);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->inode, before->inode);
    EXPECT_NE(*replaced, *before);
}

TEST(FileIdentityTest, BuildsFromAttributesWithADefinedFallbackForBirthTime) {
    FileAttributes attributes;
    attributes.type = FileAttributes::Type::regular;
    attributes.device = 7;
    attributes.inode = 99;
    attributes.size = 4096;
    // 100 seconds past the reference date plus 500,000,000 nanoseconds gives the 100.5 expected
    // below.
    attributes.modified = FileTime{referenceDateUnixSeconds + 100, 500'000'000};
    attributes.created = FileTime{referenceDateUnixSeconds + 10, 0};

    auto identity = FileIdentity::fromAttributes(attributes);
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, (FileIdentity{7, 99, 4096, 100.5, 10.0}));

    // A file system without birth times: the modification time stands in.
    auto noBirth = attributes;
    noBirth.created.reset();
    ASSERT_TRUE(FileIdentity::fromAttributes(noBirth));
    EXPECT_EQ(FileIdentity::fromAttributes(noBirth)->created, 100.5);

    // Each row spoils one attribute of an otherwise good set. The last sets the size to 2^63, one
    // more than a signed 64-bit count can hold, and it must be refused instead of wrapping to a
    // negative size.
    struct Case {
        const char* what;
        void (*spoil)(FileAttributes&);
    } refused[] = {
        {"no type", [](FileAttributes& a) { a.type.reset(); }},
        {"a directory", [](FileAttributes& a) { a.type = FileAttributes::Type::directory; }},
        {"a link", [](FileAttributes& a) { a.type = FileAttributes::Type::symbolicLink; }},
        {"no inode", [](FileAttributes& a) { a.inode.reset(); }},
        {"no size", [](FileAttributes& a) { a.size.reset(); }},
        {"no modification time", [](FileAttributes& a) { a.modified.reset(); }},
        {"a size past the signed range",
         [](FileAttributes& a) { a.size = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1; }},
    };
    for (const auto& c : refused) {
        // A fresh copy for each row keeps one row's damage out of the next.
        auto spoiled = attributes;
        c.spoil(spoiled);
        EXPECT_FALSE(FileIdentity::fromAttributes(spoiled)) << c.what;
    }
}

TEST(FileIdentityTest, JsonKeepsEveryValueExactly) {
    // The device is 2^64 - 4 and the inode 2^63 + 5. Both exceed the signed range and would lose
    // digits if they passed through a double. The negative birth time lies before the reference
    // date and is valid.
    FileIdentity identity{std::numeric_limits<std::uint64_t>::max() - 3, (std::uint64_t(1) << 63) + 5,
                          std::numeric_limits<std::int64_t>::max(), 787654321.123456789, -0.000001};
    Json encoded = identity;
    EXPECT_EQ(encoded.size(), 5u);
    // Goes through text and not just the in-memory tree, so number printing and parsing are tested
    // too.
    auto decoded = parseJson(encoded.dump()).get<FileIdentity>();
    EXPECT_EQ(decoded, identity);
}

TEST(FileIdentityTest, DecodingRequiresAllFiveNumbers) {
    const std::string complete = R"({"device":1,"inode":2,"bytes":3,"modified":4.5,"created":6})";
    // The whole number 6 is accepted for a time and reads as 6.0. The reverse is refused: a byte
    // count of 3.5 is an error in the list below.
    EXPECT_EQ(parseJson(complete).get<FileIdentity>(), (FileIdentity{1, 2, 3, 4.5, 6.0}));
    const char* broken[] = {
        R"({"device":1,"inode":2,"bytes":3,"modified":4.5})",
        R"({"device":1,"inode":2,"bytes":3,"modified":4.5,"created":null})",
        R"({"device":-1,"inode":2,"bytes":3,"modified":4.5,"created":6})",
        R"({"device":1,"inode":"2","bytes":3,"modified":4.5,"created":6})",
        R"({"device":1,"inode":2,"bytes":3.5,"modified":4.5,"created":6})",
        R"({"device":1,"inode":2,"bytes":3,"modified":"4.5","created":6})",
        R"([1,2,3,4,5])",
    };
    for (const char* text : broken) EXPECT_THROW(parseJson(text).get<FileIdentity>(), JsonDecodeError) << text;
}

}  // namespace
}  // namespace tavro
