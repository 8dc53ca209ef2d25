#pragma once
// The width of a picker (a combo box) in a bar of controls: as wide as its
// longest entry needs in the desktop's font and style, never narrower than
// the design's width. A width fixed in pixels fits one font and one style
// only; a larger font or a style with a wider arrow cuts the entry ("Queue
// or" for "Queue order"). Entries the user names (categories, queues) may
// be long: the picker stops growing at a few times the design's width.

class QComboBox;

namespace tavro {

namespace PickerWidth {
// How far past the design's width a picker grows for its entries.
inline constexpr int kMostGrowth = 2;
}  // namespace PickerWidth

// Sizes `picker` to its entries from `designWidth` up; it follows later
// changes of its entries, its font and its style.
void fitPickerToEntries(QComboBox& picker, int designWidth);

}  // namespace tavro
