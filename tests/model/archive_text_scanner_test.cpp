#include "core/model/archive_text_scanner.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

const std::string digest(64, 'a');

// An entry as the archive writes it, with `path` and `bytes` as given text.
std::string entryText(const std::string& name, const std::string& path, const std::string& bytes) {
    return "\"" + name + R"(":{"artifacts":[{"bytes":)" + bytes + R"(,"path":")" + path + R"(","sha256":")" + digest +
           R"("}],"identity":")" + name + "\"}";
}

std::map<std::string, MediaArchive::Entry> contentsOf(const ArchiveEntryTable& table) {
    std::map<std::string, MediaArchive::Entry> seen;
    table.forEach([&](std::string_view key, const MediaArchive::Entry& entry) { seen.emplace(key, entry); });
    return seen;
}

// What a general JSON reading makes of the text: the last entry of each name.
std::map<std::string, MediaArchive::Entry> readAsJson(const std::string& text) {
    std::map<std::string, MediaArchive::Entry> entries;
    const Json document = parseJson(text);
    for (auto it = document.begin(); it != document.end(); ++it)
        entries[it.key()] = it.value().get<MediaArchive::Entry>();
    return entries;
}

// The form the archive is written in is read by the scan, to the same
// entries a JSON reading gives: any blanks, any order of fields, files
// without any, integers at both ends of their range, text in any script.
TEST(ArchiveTextScannerTest, TheWrittenFormReadsAsJsonReadsIt) {
    const std::vector<std::string> texts = {
        "{}",
        " \n{ \t}\r\n",
        "{" + entryText("k", "/a.mp4", "3") + "}",
        "{" + entryText("k", "/Vidéos/日本語 😀\x7f.mp4", "0") + "," + entryText("j", "", "-5") + "}",
        "{" + entryText("max", "/m", "9223372036854775807") + "," + entryText("min", "/n", "-9223372036854775808") +
            "}",
        R"( { "k" : { "identity" : "other" , "historicalPath" : "/h.mp4" , "artifacts" : [ ] } } )",
        R"({"k":{"identity":"k","artifacts":[{"sha256":"x","bytes":1,"path":"/1"},{"path":"/2","sha256":"","bytes":2}]}})",
        "{" + entryText("twice", "/first", "1") + "," + entryText("other", "/o", "2") + "," +
            entryText("twice", "/last", "3") + "}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ArchiveEntryTable::Builder builder;
        ASSERT_TRUE(scanArchiveText(text, builder));
        EXPECT_EQ(contentsOf(std::move(builder).build()), readAsJson(text));
    }
}

// Anything else is left to the general reading: JSON the scan does not take
// (which the general reading accepts or refuses by its own rules) and text
// that is not JSON at all.
TEST(ArchiveTextScannerTest, AnyOtherTextIsLeftToTheGeneralReading) {
    const auto one = [](const std::string& path, const std::string& bytes) {
        return "{" + entryText("k", path, bytes) + "}";
    };
    const std::vector<std::string> texts = {
        // JSON of another form.
        one(R"(/a\"b.mp4)", "1"), one(R"(/caf\u00e9.mp4)", "1"), one("/a", "1.0"), one("/a", "1e3"), one("/a", "-0"),
        one("/a", "9223372036854775808"), one("/a", "-9223372036854775809"), one("/a", "99999999999999999999"),
        R"({"k":{"identity":"k","artifacts":[],"historicalPath":null}})",
        R"({"k":{"identity":"k","artifacts":[],"note":1}})",
        R"({"k":{"identity":"k","identity":"k","artifacts":[]}})",
        R"({"k":{"artifacts":[]}})",
        R"({"k":{"identity":"k","artifacts":[{"path":"/a","bytes":1}]}})",
        R"({"k":{"identity":"k","artifacts":[{"path":"/a","bytes":1,"sha256":"","size":1}]}})",
        "\xEF\xBB\xBF{}", "[]", "null",
        // Not JSON.
        "", "{", one("/a", "01"), one("/a", "1x"), one("/a", "-"), one("/\t.mp4", "1"), one("/\xC0\x80", "1"),
        one("/\xED\xA0\x80", "1"), one("/\xF5\x80\x80\x80", "1"), one("/\xE2\x82", "1"), one("/\x80", "1"),
        "{} x", std::string("{}\0", 3), R"({"k":{"identity":"k","artifacts":[]},})", R"({"k" {"identity":"k"}})",
        R"({"k":{"identity":"k","artifacts":[]})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ArchiveEntryTable::Builder builder;
        EXPECT_FALSE(scanArchiveText(text, builder));
    }
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
