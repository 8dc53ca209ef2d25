/*
 * Checks the rules for the list of files in an install manifest by decoding JSON text built from
 * small entry helpers. Accepted manifests must keep every entry and survive being encoded and
 * decoded again. For the refusals, a single bad entry is placed beside a good one, and the decoder
 * must reject the whole manifest and blame the "files" field. The last test covers the
 * surroundings of the list: the format number, the type of "files" and text that is no manifest at
 * all. Nothing here touches the disk, so links are judged by their text and by the other entries.
 */
#include "core/update/install_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Has the one accepted shape, 64 lower-case hexadecimal digits. It belongs to no real file, since
// decoding never compares it with contents.
constexpr const char* kManifestDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A manifest of the usual header around the given entries (JSON objects).
std::string manifestWithEntries(const std::vector<std::string>& entries) {
    std::string text = R"({"formatVersion":1,"bundleIdentifier":"com.tavro.app","version":"1.2.0",)"
                       R"("executable":"Tavro","teamIdentifier":"AB12CD34EF","files":[)";
    // The comma goes before each entry but the first, so no entries gives an empty array. Entries
    // are pasted in unchanged, which lets one string carry two of them joined by a comma.
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    return text + "]}";
}

std::string manifestFileEntry(const std::string& path, bool executable = false) {
    return R"({"path":")" + path + R"(","sha256":")" + kManifestDigest + R"(","executable":)" +
           (executable ? "true" : "false") + "}";
}

std::string manifestLinkEntry(const std::string& path, const std::string& target) {
    return R"({"path":")" + path + R"(","link":")" + target + R"("})";
}

TEST(InstallManifestTest, AcceptedManifestsReadTheirOwnEncodingBack) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
    };
    // Links may pass through other links as long as they stay inside. From bin,
    // "../current/bin/tool" goes to the top, then through current to versions/1/bin/tool. The link
    // "top" ends at d/up, which is the top folder itself, and that is still inside.
    const Case cases[] = {
        {"a program and a library link",
         {manifestFileEntry("bin/Tavro", true), manifestFileEntry("lib/libx.so.1"), manifestLinkEntry("lib/libx.so", "libx.so.1")}},
        {"a link that climbs inside the folder", {manifestFileEntry("lib/a"), manifestLinkEntry("bin/a", "../lib/a")}},
        {"a link that descends through another link",
         {manifestFileEntry("versions/1/bin/tool", true), manifestLinkEntry("current", "versions/1"),
          manifestLinkEntry("bin/tool", "../current/bin/tool")}},
        {"a link to the top through a link it names last", {manifestLinkEntry("d/up", ".."), manifestLinkEntry("top", "d/up")}},
        {"a link marked not executable", {R"({"path":"l","link":"x","executable":false})"}},
        {"no entries", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manifest = InstallManifest::decode(manifestWithEntries(c.entries));
        // The round trip alone would miss an entry dropped by the first decode, because both sides
        // would then lack it.
        EXPECT_EQ(manifest.files.size(), c.entries.size());
        EXPECT_EQ(InstallManifest::decode(manifest.encode()), manifest);
    }
}

TEST(InstallManifestTest, OneEntryAgainstTheRulesRefusesTheWholeManifest) {
    struct Case {
        const char* name;
        std::string entry;
    };
    // Found by the fuzz target: a link entry carrying "executable": true was
    // accepted, and writing the manifest back lost the flag.
    const std::string fuzzFinding =
        R"({"formatVersion":1,"bundleIdentifier":"com.tavro.app","version":"1.2.0","executable":"Tavroyyyyyyyyyyyyyyyyyyyy",)"
        R"("teamIdentifier":"AB12CD34EF","files":[{"path":"Bin/^^^^^^^^^^/^[[[[[[[[^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^cu#rent",)"
        R"("link":".Tavro","sha470":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","executable":true},)"
        R"({"path":"li^^^^^^^^^^/^[[[[[[[[^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^cu#rent","link":".@@@@@sb:aaare"}]})";
    // A link's target is followed step by step, not just shortened as text. "d/up/.." looks like
    // d, but d/up already leads to the top, so the last step climbs out. In the same way a/b/up
    // leads two levels up to the top, and "b/up/../x" from a then leaves the folder.
    const Case cases[] = {
        {"a link marked executable", R"({"path":"bin/tool","link":"Tavro","executable":true})"},
        {"an absolute path", manifestFileEntry("/bin/tool")},
        {"a path that climbs", manifestFileEntry("../tool")},
        {"a path with a dot piece", manifestFileEntry("bin/./tool")},
        {"a path with an empty piece", manifestFileEntry("bin//tool")},
        {"a path with a trailing slash", manifestFileEntry("bin/tool/")},
        {"an empty path", manifestFileEntry("")},
        {"a path with a NUL byte", manifestFileEntry("bin/to\\u0000ol")},
        {"the manifest itself", manifestFileEntry("share/tavro/install-manifest.json")},
        {"a repeated path", manifestFileEntry("bin/Tavro")},
        {"a digest and a link", R"({"path":"x","sha256":")" + std::string(kManifestDigest) + R"(","link":"y"})"},
        {"neither a digest nor a link", R"({"path":"x"})"},
        {"a digest in capitals", R"({"path":"x","sha256":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"})"},
        {"a short digest", R"({"path":"x","sha256":"0123"})"},
        {"an absolute link", manifestLinkEntry("lib/x", "/etc/passwd")},
        {"a link above the top", manifestLinkEntry("lib/x", "../../x")},
        {"an empty link", manifestLinkEntry("lib/x", "")},
        {"a link with a NUL byte", manifestLinkEntry("lib/x", "a\\u0000b")},
        {"an entry below a file", manifestFileEntry("bin/Tavro/inner")},
        {"an entry below a link", manifestLinkEntry("lib", "bin") + "," + manifestFileEntry("lib/inner")},
        {"a link that climbs after passing through a link", manifestLinkEntry("d/up", "..") + "," + manifestLinkEntry("out", "d/up/..")},
        {"a link that climbs through a link in a subfolder",
         manifestLinkEntry("a/b/up", "../..") + "," + manifestLinkEntry("a/l", "b/up/../x")},
    };
    // The kind and the key are both checked, so a manifest refused because of some other field
    // does not pass for a refused entry.
    const auto expectRefused = [](const std::string& text) {
        try {
            InstallManifest::decode(text);
            ADD_FAILURE() << "accepted";
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), JsonDecodeError::Case::dataCorrupted) << error.what();
            EXPECT_EQ(error.key(), "files");
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The good entry comes first because several cases need it: the repeated path is its path,
        // and "bin/Tavro/inner" lies below it.
        expectRefused(manifestWithEntries({manifestFileEntry("bin/Tavro", true), c.entry}));
    }
    SCOPED_TRACE("the fuzz finding");
    // Pins the length of the pasted text, so an accidental edit to the long literal is noticed
    // before it is decoded.
    ASSERT_EQ(fuzzFinding.size(), 431u);
    expectRefused(fuzzFinding);
}

TEST(InstallManifestTest, RefusesOtherFormatsAndMalformedShapes) {
    const std::string good = manifestWithEntries({manifestFileEntry("bin/Tavro", true)});
    EXPECT_NO_THROW(InstallManifest::decode(good));
    // The first case replaces the 17 characters of "formatVersion":1, quotes included, in a
    // manifest that was just accepted, so the number 2 alone causes the refusal. The others leave
    // out "files", give it the wrong type, put a number in it, or are not a complete object.
    const std::string cases[] = {
        std::string(good).replace(good.find("\"formatVersion\":1"), 17, "\"formatVersion\":2"),
        R"({"formatVersion":1,"bundleIdentifier":"a","version":"1","executable":"T"})",
        R"({"formatVersion":1,"bundleIdentifier":"a","version":"1","executable":"T","files":{}})",
        R"({"formatVersion":1,"bundleIdentifier":"a","version":"1","executable":"T","files":[1]})",
        "[]",
        "{",
    };
    for (const auto& text : cases) EXPECT_THROW(InstallManifest::decode(text), JsonDecodeError) << text;
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
