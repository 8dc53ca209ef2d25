/*
 * Checks the include lines of the core sources against a table of floors. coreLayerRules supplies
 * the table; findLayerViolations walks the .h and .cpp files under core/, takes a file's area from
 * its first folder, and has parseInclude read each line. Problems are collected as sentences and
 * not thrown, so one run reports them all. The check is textual: conditional blocks and comments
 * are not interpreted.
 */
#include "tests/support/include_layers.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <string_view>

namespace tavro::testkit {

namespace fs = std::filesystem;

LayerRules coreLayerRules() {
    LayerRules rules;
    rules.floors = {
        {"util", 0},       {"platform", 0},
        {"runtime", 1},
        {"model", 2},      {"diagnostics", 2},
        {"http", 3},       {"crypto", 3},   {"protocol", 3},
        {"fetch", 4},      {"hls", 4},      {"dash", 4},   {"planning", 4}, {"extract", 4}, {"media", 4},
        {"engine", 5},     {"auth", 5},     {"update", 5},
        {"queue", 6},
        {"subscriptions", 7}, {"server", 7},
    };
    // A pair works in one direction only: dash may include hls, but hls may not include dash. Both
    // names of a pair must stand on the same floor, since neighbours are consulted only when the
    // floors are equal.
    rules.neighbours = {
        {"platform", "util"},
        {"diagnostics", "model"},
        {"dash", "hls"},
        {"extract", "media"},
        {"auth", "update"},
    };
    return rules;
}

namespace {

struct IncludeLine {
    char opener;  // '<' or '"'
    std::string target;
};

// `#include <x>` or `#include "x"`, with any blanks around the '#'.
std::optional<IncludeLine> parseInclude(std::string_view line) {
    // Shortens the line view itself, so each later test looks at the front of what is left.
    auto skipBlanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    if (line.empty() || line.front() != '#') return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    if (!line.starts_with("include")) return std::nullopt;
    line.remove_prefix(7);
    skipBlanks();
    // The name must be followed by an opener, which also turns away words that merely begin with
    // "include", such as include_next.
    if (line.empty() || (line.front() != '<' && line.front() != '"')) return std::nullopt;
    const char opener = line.front();
    const auto end = line.find(opener == '<' ? '>' : '"', 1);
    if (end == std::string_view::npos) return std::nullopt;
    // For "a/b.h" in quotes the closing quote is at index 6, so five characters from index 1 are
    // taken.
    return IncludeLine{opener, std::string(line.substr(1, end - 1))};
}

bool isQtHeader(const std::string& target) {
    if (target.starts_with("Qt")) return true;  // QtCore/..., QtWidgets
    // Catches class headers such as QString: a Q, then a capital, with no dot or slash. A name
    // like Queue.h does not match.
    return target.size() > 1 && target[0] == 'Q' && std::isupper(static_cast<unsigned char>(target[1])) &&
           target.find('.') == std::string::npos && target.find('/') == std::string::npos;
}

}  // namespace

std::vector<std::string> findLayerViolations(const fs::path& root, const LayerRules& rules) {
    std::vector<std::string> violations;
    const fs::path core = root / "core";
    for (const auto& entry : fs::recursive_directory_iterator(core)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        const auto relative = fs::relative(entry.path(), core);
        const std::string from = relative.begin()->string();
        const std::string where = "core/" + relative.generic_string();
        // A relative path with a single component has no area folder, so no floor can be looked up
        // for it.
        if (relative.begin() == std::prev(relative.end())) {
            violations.push_back(where + ": a file directly under core/ belongs in an area folder");
            continue;
        }
        // This must come before the lines are read, because floors.at(from) below would throw for
        // an area missing from the table.
        if (!rules.floors.contains(from)) {
            violations.push_back(where + ": area '" + from + "' has no floor");
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            const auto include = parseInclude(line);
            if (!include) continue;
            const std::string& target = include->target;
            const std::string at = where + ":" + std::to_string(number) + ": ";
            // Angle brackets are checked for Qt only; system and library headers pass without a
            // floor.
            if (include->opener == '<') {
                if (isQtHeader(target)) violations.push_back(at + "the core never includes Qt (" + target + ")");
                continue;
            }
            const auto slash = target.find('/');
            const std::string top = slash == std::string::npos ? "" : target.substr(0, slash);
            if (top != "core") {
                violations.push_back(at + "includes '" + target + "' from outside the core");
                continue;
            }
            const auto second = target.find('/', slash + 1);
            // For "core/http/url.h" the slashes are at 4 and 9, so the four characters from index
            // 5 give "http". A target with no second slash, such as "core/x.h", gives an empty
            // area, which is then reported as unknown.
            const std::string to = second == std::string::npos ? "" : target.substr(slash + 1, second - slash - 1);
            if (to == from) continue;
            // With the shipped table, fetch (4) may include http (3), while http including fetch
            // climbs and is reported. http including crypto, both on 3, is reported too, as no
            // pair names them.
            const auto floor = rules.floors.find(to);
            if (floor == rules.floors.end()) {
                violations.push_back(at + "includes unknown area '" + to + "'");
            } else if (floor->second > rules.floors.at(from)) {
                violations.push_back(at + from + " includes " + to + ", a higher floor");
            } else if (floor->second == rules.floors.at(from) && !rules.neighbours.contains({from, to})) {
                violations.push_back(at + from + " includes " + to + " on its own floor without being its named neighbour");
            }
        }
    }
    return violations;
}

}  // namespace tavro::testkit
