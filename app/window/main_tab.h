#pragma once
// The sidebar's tabs as the window shows them: their order, stored form,
// title and symbol. The tab itself (MainTab) is the model's, so model code
// can switch it.

#include <array>
#include <optional>
#include <string_view>

#include "app/model/app_model_state.h"

namespace tavro {

inline constexpr std::array<MainTab, 5> allMainTabs{MainTab::downloading, MainTab::saved, MainTab::library,
                                                    MainTab::browser, MainTab::settings};

// "downloading", "saved", "library", "browser", "settings".
std::string_view rawValue(MainTab tab);
std::optional<MainTab> mainTabFromRawValue(std::string_view raw);

// "Downloads", "Saved", "Library", "Browser", "Settings".
std::string_view mainTabTitle(MainTab tab);
// The symbol beside the title in the sidebar.
std::string_view mainTabSymbol(MainTab tab);

}  // namespace tavro
