/*
 * Exercises the rules for named download queues and categories, then the decoding of edit
 * requests. A refused name, host or folder arrives as a thrown EngineError, and outcome() turns
 * that into text, so one table column can hold either the accepted value or the refusal. The
 * category tests start from a fresh twoCategories() value, whose entries A and B supply the names
 * and hosts that a proposal may collide with. The JSON tests go both ways for definitions and
 * workspaces, but only decode for edits.
 */
#include "core/model/download_workspace.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/download_workspace_edit.h"
#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;

// These texts are compared in full with the messages thrown by the library, so a change of wording
// or punctuation there has to be repeated here.
const std::string kNameMessage = "Enter a name with at most 80 UTF-8 bytes.";
const std::string kInUseMessage = "That name is already in use.";
const std::string kHostMessage = "Enter one unique exact hostname, without a URL or wildcard.";
const std::string kFolderMessage =
    "Choose an absolute local folder without parent or device path components.";

// Runs f and reduces it to one string: "ok" when it returns, the message when it throws an
// EngineError. An exception of another type is not caught here and fails the calling test.
template <class F>
std::string outcome(F&& f) {
    try {
        f();
    } catch (const EngineError& error) {
        // EXPECT rather than ASSERT: ASSERT needs a void function, and the message should still be
        // returned when the code is wrong.
        EXPECT_EQ(error.code(), "badManifest");
        return error.message();
    }
    return "ok";
}

TEST(DownloadWorkspaceTest, NameTable) {
    // One character of two bytes tells a byte limit from a character limit. Forty copies make 80
    // bytes and are accepted; forty-one make 82 bytes and are refused, although that is far fewer
    // than 80 characters.
    const std::string twoByte = "\xC3\xBC";  // ü
    std::string forty, fortyOne;
    for (int i = 0; i < 40; ++i) forty += twoByte;
    fortyOne = forty + twoByte;
    // Some literals below are split in two, as in "Stra\xC3\x9F" "e": a hex escape takes in every
    // hex digit that follows, so an unsplit e would become part of it.
    const struct {
        std::string proposed;
        // Names the proposal must not match. The comparison ignores letter case but not spelling:
        // "music" clashes with "Music" and passes beside "Musik".
        std::vector<std::string> excluding;
        std::string expected;  // the stored name, or the message
    } cases[] = {
        {"  Music  ", {}, "Music"},
        {"\xE2\x80\xA8Music\xC2\xA0", {}, "Music"},  // line separator, no-break space are trimmed
        {"", {}, kNameMessage},
        {"     ", {}, kNameMessage},
        {std::string(80, 'a'), {}, std::string(80, 'a')},
        {std::string(81, 'a'), {}, kNameMessage},
        {forty, {}, forty},
        {fortyOne, {}, kNameMessage},
        {"two\twords", {}, kNameMessage},
        {"Music\t", {}, kNameMessage},  // a tab is not trimmed: it is a control character
        {"zero\xE2\x80\x8Bwidth", {}, kNameMessage},
        {"music", {"Music"}, kInUseMessage},
        {"music", {"Musik"}, "music"},
        {"default", {"Default"}, kInUseMessage},
        {"\xC3\x84rger", {"\xC3\xA4RGER"}, kInUseMessage},  // Ärger vs äRGER: folding beyond ASCII
        {"Stra\xC3\x9F" "e", {"STRASSE"}, kInUseMessage},   // full case folding
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so a refused row cannot show the name stored by the row before
        // it.
        std::string stored;
        const std::string result = outcome([&] { stored = DownloadWorkspaceDefinitions::name(c.proposed, c.excluding); });
        EXPECT_EQ(result == "ok" ? stored : result, c.expected) << "name: " << c.proposed;
    }
}

// Builds a new value on each call, so a test may change its copy freely. The fields are id, name,
// folder and host; A has no folder, B has one.
DownloadWorkspaceDefinitions twoCategories() {
    DownloadWorkspaceDefinitions d;
    d.categories = {
        {"A", "Music", std::nullopt, "music.example"},
        {"B", "Films", "/srv/films", "video.example"},
    };
    return d;
}

TEST(DownloadWorkspaceTest, CategoryHostTable) {
    const auto defs = twoCategories();
    // 63 bytes is the longest label accepted; the table also tries 64 and expects a refusal.
    const std::string label63(63, 'a');
    // Every label here stays within 63 bytes, so only the total can cause the refusal: 63 + 1 + 63
    // + 1 + 63 + 1 + 62 = 254. Dropping the first byte leaves 253, which is accepted.
    const std::string host254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                "." + std::string(62, 'd');  // 254 bytes
    // Stops the test if the pieces above are edited and no longer add up, since the two rows built
    // from this string would then miss the boundary.
    ASSERT_EQ(host254.size(), 254u);
    const struct {
        // An absent host and an empty one are different: std::nullopt means the category has no
        // host and is accepted, while "" is refused as a bad hostname.
        std::optional<std::string> host;
        std::string expected;  // stored host, "absent", or the message
    } cases[] = {
        {"  Cdn.EXAMPLE.com \n", "cdn.example.com"},
        {std::nullopt, "absent"},
        {label63 + ".com", label63 + ".com"},
        {std::string(64, 'a') + ".com", kHostMessage},
        {host254, kHostMessage},
        {host254.substr(1), host254.substr(1)},
        {"", kHostMessage},
        {"example.com.", kHostMessage},
        {"example..com", kHostMessage},
        {".example.com", kHostMessage},
        {"-cdn.example.com", kHostMessage},
        {"cdn-.example.com", kHostMessage},
        {"my_host.example", kHostMessage},
        {"*.example.com", kHostMessage},
        {"example.com:443", kHostMessage},
        {"https://example.com", kHostMessage},
        {"example.com/path", kHostMessage},
        {"b\xC3\xBC" "cher.de", kHostMessage},
        {"localhost", "localhost"},
        {"MUSIC.example", kHostMessage},  // taken by category A
    };
    for (const auto& c : cases) {
        DownloadCategory made;
        // The id "NEW" and the name "Podcasts" match neither A nor B and the folder is absent, so
        // a refusal can only come from the host.
        const std::string result = outcome([&] { made = defs.makeCategory("NEW", "Podcasts", std::nullopt, c.host); });
        // A stored host appears in lower case and without surrounding white space, so "
        // Cdn.EXAMPLE.com \n" must give "cdn.example.com".
        const std::string got = result != "ok" ? result : made.host.value_or("absent");
        EXPECT_EQ(got, c.expected) << "host: " << c.host.value_or("<absent>");
    }
}

TEST(DownloadWorkspaceTest, MakeCategoryComparesOnlyWithOthers) {
    const auto defs = twoCategories();
    // Updating A keeps its own host and may change the case of its own name.
    const auto updated = defs.makeCategory("A", "MUSIC", "/srv/music", "music.example");
    // Compares the whole category, which also shows that the name keeps the new capitals instead
    // of being folded for storage.
    EXPECT_EQ(updated, (DownloadCategory{"A", "MUSIC", "/srv/music", "music.example"}));
    // Id A exempts only A's own entry. "films" still clashes with B's "Films", and on the next
    // line B's host is refused in the same way.
    EXPECT_EQ(outcome([&] { defs.makeCategory("A", "films", std::nullopt, std::nullopt); }), kInUseMessage);
    EXPECT_EQ(outcome([&] { defs.makeCategory("A", "Music", std::nullopt, "video.example"); }), kHostMessage);
    // The folder is checked and stored unchanged (not trimmed); its error passes through.
    EXPECT_EQ(defs.makeCategory("C", "Other", "/srv/a//b/", std::nullopt).folder, "/srv/a//b/");
    EXPECT_EQ(outcome([&] { defs.makeCategory("C", "Other", "srv/relative", std::nullopt); }), kFolderMessage);
    EXPECT_EQ(outcome([&] { defs.makeCategory("C", "Other", "/srv/../etc", std::nullopt); }), kFolderMessage);
    // The name is judged before the folder.
    EXPECT_EQ(outcome([&] { defs.makeCategory("C", "", "relative", std::nullopt); }), kNameMessage);
}

TEST(DownloadWorkspaceTest, Lookups) {
    auto defs = twoCategories();
    // Two queues share the id Q1. The lookup returns the first in list order, so "Night" is
    // expected and "Duplicate" is never reached.
    defs.queues = {{"Q1", "Night", false}, {"Q1", "Duplicate", true}};
    EXPECT_EQ(defs.queue("Q1")->name, "Night");
    EXPECT_FALSE(defs.queue(std::nullopt));
    EXPECT_FALSE(defs.queue("Q9"));
    EXPECT_EQ(defs.category("B")->name, "Films");
    EXPECT_FALSE(defs.category(std::nullopt));

    // The category is chosen by the URL's host alone, without regard to letter case. Scheme, port
    // and path play no part, so port 8080 on the next line still finds A.
    EXPECT_EQ(defs.categoryFor("https://VIDEO.Example/watch?v=1")->id, "B");
    EXPECT_EQ(defs.categoryFor("http://music.example:8080/a")->id, "A");
    EXPECT_FALSE(defs.categoryFor("https://www.video.example/watch"));  // no subdomain matching
    EXPECT_FALSE(defs.categoryFor("https://example/watch"));            // nor parent domains
    // Text that yields no host to compare gives no category and does not throw. This holds for
    // free text, for a file URL with an empty host and for a bare path.
    EXPECT_FALSE(defs.categoryFor("not a url"));
    EXPECT_FALSE(defs.categoryFor("file:///tmp/x"));
    EXPECT_FALSE(defs.categoryFor("/relative/path"));
}

TEST(DownloadWorkspaceTest, DefinitionsJson) {
    // The input mixes the tolerated irregularities: a null host reads as absent, the unknown key
    // "extra" is ignored, and the repeated "x" collapses because the ids form a set.
    const auto decoded = Json::parse(R"({
        "queues": [{"id": "Q", "name": "Night", "stopped": true}],
        "categories": [{"id": "C", "name": "Films", "folder": "/srv", "host": null, "extra": 1}],
        "removedCategoryIds": ["x", "y", "x"]
    })").get<DownloadWorkspaceDefinitions>();
    EXPECT_EQ(decoded.queues, (std::vector<NamedDownloadQueue>{{"Q", "Night", true}}));
    EXPECT_EQ(decoded.categories, (std::vector<DownloadCategory>{{"C", "Films", "/srv", std::nullopt}}));
    // A missing list of removed ids stays unset, which is distinct from a list that is present but
    // empty.
    EXPECT_FALSE(decoded.removedQueueIds);
    EXPECT_EQ(decoded.removedCategoryIds, (std::set<std::string>{"x", "y"}));

    // Round trip: absent fields stay out, sets come back equal.
    const Json encoded = decoded;
    EXPECT_FALSE(encoded.contains("removedQueueIds"));
    EXPECT_FALSE(encoded["categories"][0].contains("host"));
    EXPECT_EQ(encoded.get<DownloadWorkspaceDefinitions>(), decoded);

    // Both lists are required, even when empty, and null does not replace one. A queue must also
    // state "stopped" as a boolean, and ids must be strings, including those in the removed sets.
    for (const char* bad : {
             R"({"queues": []})",
             R"({"categories": []})",
             R"({"queues": null, "categories": []})",
             R"({"queues": [{"id": "Q", "name": "N"}], "categories": []})",
             R"({"queues": [{"id": "Q", "name": "N", "stopped": "yes"}], "categories": []})",
             R"({"queues": [], "categories": [{"id": 5, "name": "N"}]})",
             R"({"queues": [], "categories": [], "removedQueueIds": [1]})",
             R"([])",
         }) {
        EXPECT_ANY_THROW(Json::parse(bad).get<DownloadWorkspaceDefinitions>()) << bad;
    }
}

TEST(DownloadWorkspaceTest, WorkspaceJson) {
    const Json empty = DownloadWorkspace::empty();
    // The definitions lie at the same level as the revision, not in a nested object. Both lists
    // are written even when empty, while the unset optional fields leave no key.
    EXPECT_EQ(empty, Json::parse(R"({"revision": "", "queues": [], "categories": []})"));

    // A workspace that could not be read still carries a revision and its reason, and both must
    // survive the round trip.
    DownloadWorkspace unreadable;
    unreadable.revision = "R1";
    unreadable.unavailableReason = "The download workspace could not be read. Restore the saved workspace before editing.";
    const Json encoded = unreadable;
    EXPECT_EQ(encoded["unavailableReason"], *unreadable.unavailableReason);
    EXPECT_EQ(encoded.get<DownloadWorkspace>(), unreadable);
}

// Parses and decodes in one step, so a syntax error and a refused edit both leave here as
// exceptions.
DownloadWorkspaceEdit decodeEdit(const char* text) { return Json::parse(text).get<DownloadWorkspaceEdit>(); }

TEST(DownloadWorkspaceEditTest, DecodesEveryAction) {
    using E = DownloadWorkspaceEdit;
    const DesktopJobTarget t1{"J1", "r1"};
    // Each action is decoded into its own payload type. Keys the action does not use are ignored,
    // as with the id given to createQueue, and optional values that are missing or null become
    // std::nullopt. An assignment may have no id and an empty job list.
    const struct {
        const char* json;
        E expected;
    } cases[] = {
        {R"({"action":"createQueue","name":"Night","id":"ignored"})", {E::CreateQueue{"Night"}}},
        {R"({"action":"renameQueue","id":"Q","name":"Day"})", {E::RenameQueue{"Q", "Day"}}},
        {R"({"action":"removeQueue","id":"Q"})", {E::RemoveQueue{"Q"}}},
        {R"({"action":"setQueueStopped","id":"Q","stopped":true})", {E::SetQueueStopped{"Q", true}}},
        {R"({"action":"createCategory","name":"Films","folder":"/srv","host":null})",
         {E::CreateCategory{"Films", "/srv", std::nullopt}}},
        {R"({"action":"updateCategory","id":"C","name":"Films","host":"a.example"})",
         {E::UpdateCategory{"C", "Films", std::nullopt, "a.example"}}},
        {R"({"action":"removeCategory","id":"C"})", {E::RemoveCategory{"C"}}},
        {R"({"action":"assignQueue","jobs":[]})", {E::AssignQueue{std::nullopt, {}}}},
        {R"({"action":"assignCategory","id":"C","jobs":[{"jobId":"J1","revision":"r1"}]})",
         {E::AssignCategory{"C", {t1}}}},
        {R"({"action":"setDestination","job":{"jobId":"J1","revision":"r1"},
             "destination":{"folder":"/srv","collision":"fail"}})",
         {E::SetDestination{t1, DownloadDestination{"/srv", std::nullopt, DownloadDestination::Collision::fail}}}},
        {R"({"action":"setDestination","job":{"jobId":"J1","revision":"r1"}})", {E::SetDestination{t1, std::nullopt}}},
    };
    for (const auto& c : cases) {
        const auto edit = decodeEdit(c.json);
        EXPECT_EQ(edit, c.expected) << c.json;
        // The action reported by the decoded edit must spell the same word as the JSON, so
        // "removeQueue" has to come back as "removeQueue".
        EXPECT_EQ(rawValue(edit.action()), Json::parse(c.json)["action"].get<std::string>());
    }
}

TEST(DownloadWorkspaceEditTest, RefusesMalformedEdits) {
    // A new row must be valid JSON, because a syntax error would also satisfy the check. The rows
    // cover a missing, null or unknown action, missing or wrongly typed fields, and incomplete
    // jobs. A destination may be left out entirely, but once given it needs both folder and
    // collision.
    for (const char* bad : {
             R"({"name":"x"})",
             R"({"action":null,"name":"x"})",
             R"({"action":"renameQueues","id":"Q","name":"x"})",
             R"({"action":"renameQueue","id":"Q"})",
             R"({"action":"setQueueStopped","id":"Q","stopped":"true"})",
             R"({"action":"assignQueue","id":"Q"})",
             R"({"action":"assignQueue","jobs":[{"jobId":"J"}]})",
             R"({"action":"assignQueue","jobs":[null]})",
             R"({"action":"setDestination","job":{"jobId":"J","revision":"r"},"destination":{"folder":"/x"}})",
             R"({"action":"setDestination","job":{"jobId":"J","revision":"r"},"destination":{"collision":"overwrite"}})",
             R"({"action":"createCategory","name":"x","folder":7})",
         }) {
        EXPECT_ANY_THROW(decodeEdit(bad)) << bad;
    }
}

}  // namespace
}  // namespace tavro
