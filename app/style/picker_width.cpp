/*
 * Lets a combo box take the width of its entries within limits: a design width of 120 allows 120
 * to 240.
 */
#include "app/style/picker_width.h"

#include <QComboBox>

namespace tavro {

void fitPickerToEntries(QComboBox& picker, int designWidth) {
    picker.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker.setSizePolicy(QSizePolicy::Fixed, picker.sizePolicy().verticalPolicy());
    picker.setMinimumWidth(designWidth);
    picker.setMaximumWidth(designWidth * PickerWidth::kMostGrowth);
}

}  // namespace tavro
