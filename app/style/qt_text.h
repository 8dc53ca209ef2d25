#pragma once
// Our texts are UTF-8; this is the one conversion to Qt's.

#include <QString>
#include <string_view>

namespace tavro {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace tavro
