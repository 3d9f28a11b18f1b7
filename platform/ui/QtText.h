#pragma once
// The client keeps its texts as UTF-16; Qt widgets take QString.

#include <QString>

#include <string_view>

namespace lintara::ui {

inline QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace lintara::ui
