/*
 * Holds the core's source tree to its layering rules and checks the checker itself. The real tree
 * is scanned with findLayerViolations and coreLayerRules, then small made-up trees in temp folders
 * show which includes those rules refuse and which they accept. A last test reads the core's CMake
 * file for signs of Qt.
 */
#include "tests/support/include_layers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_folder.h"

namespace tavro::testkit {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

void writeSource(const fs::path& root, const std::string& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a scan reads the file.
    std::ofstream(root / relative) << text;
}

TEST(IncludeLayersTest, TheCoreIncludesOnlyDownward) {
    const auto violations = findLayerViolations(TAVRO_SOURCE_DIR, coreLayerRules());
    // Joined into one text so that a failure lists all the offending includes at once.
    std::string all;
    for (const auto& v : violations) all += v + "\n";
    EXPECT_TRUE(violations.empty()) << all;
}

TEST(IncludeLayersTest, EveryAreaFolderHasAFloor) {
    const auto rules = coreLayerRules();
    // The iterator does not descend, so only the folders directly under core need a floor.
    for (const auto& entry : fs::directory_iterator(fs::path(TAVRO_SOURCE_DIR) / "core")) {
        if (entry.is_directory()) {
            EXPECT_TRUE(rules.floors.contains(entry.path().filename().string())) << entry.path();
        }
    }
}

TEST(IncludeLayersTest, RefusesEachKindOfClimb) {
    struct Case {
        const char* file;
        const char* text;
        const char* expected;  // part of the one violation
    };
    // Each row breaks one rule. The spaces around the # in the second row show that loosely
    // written includes are still found, and the last row is refused for its place alone, as its
    // text is empty.
    const Case cases[] = {
        {"core/model/a.h", "#include \"core/media/remuxer.h\"\n", "model includes media, a higher floor"},
        {"core/http/a.cpp", "  #  include \"core/hls/hls_key.h\"\n", "http includes hls, a higher floor"},
        {"core/util/a.h", "#include \"core/platform/file_descriptor.h\"\n", "without being its named neighbour"},
        {"core/fetch/a.cpp", "#include \"core/media/segment_join.h\"\n", "without being its named neighbour"},
        {"core/hls/a.cpp", "#include \"core/dash/dash_plan.h\"\n", "without being its named neighbour"},
        {"core/engine/a.cpp", "#include \"core/queue/job_queue.h\"\n", "a higher floor"},
        {"core/engine/a.cpp", "#include \"core/gadgets/x.h\"\n", "unknown area 'gadgets'"},
        {"core/engine/a.cpp", "#include <QString>\n", "never includes Qt"},
        {"core/media/a.cpp", "#include <QtCore/qobject.h>\n", "never includes Qt"},
        {"core/media/a.cpp", "#include \"app/model/app_model.h\"\n", "from outside the core"},
        {"core/gadgets/a.cpp", "#include \"core/util/url.h\"\n", "has no floor"},
        {"core/a.cpp", "", "belongs in an area folder"},
    };
    for (const auto& c : cases) {
        TempFolder tree("tavro-layers");
        writeSource(tree.path(), c.file, c.text);
        const auto violations = findLayerViolations(tree.path(), coreLayerRules());
        // Exactly one violation: a second would mean that a row trips another rule too, and with
        // none the index below would be out of range.
        ASSERT_EQ(violations.size(), 1u) << c.file << ": " << c.text;
        EXPECT_NE(violations[0].find(c.expected), std::string::npos) << violations[0];
    }
}

TEST(IncludeLayersTest, AcceptsOwnFolderLowerFloorsNeighboursAndSystemHeaders) {
    TempFolder tree("tavro-layers");
    writeSource(tree.path(), "core/engine/a.cpp",
                "#include \"core/engine/b.h\"\n#include \"core/fetch/file_downloader.h\"\n"
                "#include \"core/util/url.h\"\n#include <curl/curl.h>\n#include <string>\n"
                "// see core/queue/ for the queue\n");
    // Being a neighbour works one way: dash may include hls here, while the table above refuses
    // hls including dash. The same holds for platform and util.
    writeSource(tree.path(), "core/dash/a.cpp", "#include \"core/hls/hls_parser.h\"\n");
    writeSource(tree.path(), "core/platform/a.cpp", "#include \"core/util/text.h\"\n");
    EXPECT_TRUE(findLayerViolations(tree.path(), coreLayerRules()).empty());
}

TEST(IncludeLayersTest, TheCoreLibraryLinksNoQt) {
    std::ifstream in(fs::path(TAVRO_SOURCE_DIR) / "core" / "CMakeLists.txt");
    // The extra brackets round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Qt6"), std::string::npos) << text;
    EXPECT_EQ(text.find("Qt::"), std::string::npos) << text;
    EXPECT_EQ(text.find("find_package(Qt"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavro::testkit
