/*
 * Maps each sidebar tab to its stored name, title and symbol, and a stored name back to its tab by
 * searching with the same rawValue, so the two directions cannot disagree.
 */
#include "app/window/main_tab.h"

namespace tavro {

std::string_view rawValue(MainTab tab) {
    switch (tab) {
        case MainTab::downloading: return "downloading";
        case MainTab::saved: return "saved";
        case MainTab::library: return "library";
        case MainTab::browser: return "browser";
        case MainTab::settings: return "settings";
    }
    // Reached only by a value that no case names; the first tab's name stands in.
    return "downloading";
}

std::optional<MainTab> mainTabFromRawValue(std::string_view raw) {
    for (const MainTab tab : allMainTabs) {
        // The match is exact and case-sensitive: "saved" gives MainTab::saved, while "Saved" or an
        // empty text gives no tab.
        if (rawValue(tab) == raw) return tab;
    }
    return std::nullopt;
}

std::string_view mainTabTitle(MainTab tab) {
    switch (tab) {
        case MainTab::downloading: return "Downloads";
        case MainTab::saved: return "Saved";
        case MainTab::library: return "Library";
        case MainTab::browser: return "Browser";
        case MainTab::settings: return "Settings";
    }
    return "Downloads";
}

std::string_view mainTabSymbol(MainTab tab) {
    switch (tab) {
        case MainTab::downloading: return "arrow.down.to.line";
        case MainTab::saved: return "bookmark";
        case MainTab::library: return "square.grid.2x2";
        case MainTab::browser: return "macwindow";
        case MainTab::settings: return "gearshape";
    }
    return "arrow.down.to.line";
}

}  // namespace tavro
