#pragma once
// The floors of core/: a folder may include its own files, folders on a lower
// floor, and the few same-floor neighbours listed by name. Anything else
// climbs, and a climbing include is a design question rather than a shortcut.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavro::testkit {

struct LayerRules {
    std::map<std::string, int> floors;                         // area folder -> floor
    std::set<std::pair<std::string, std::string>> neighbours;  // (from, to) on one floor
};

// The rules of this source tree.
LayerRules coreLayerRules();

// One sentence per offending include in `root`/core: an include of a folder
// that is not below the includer (nor a named neighbour), an unknown area, a
// program folder (app/, host/, safari/, tests/), or any Qt header.
std::vector<std::string> findLayerViolations(const std::filesystem::path& root, const LayerRules& rules);

}  // namespace tavro::testkit
