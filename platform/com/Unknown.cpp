/*
 * Turns a Guid into registry-style text, the form ParseGuid reads back.
 */
#include "platform/com/Unknown.h"

#include <cstdio>

namespace lintara::com {

std::string GuidText(const Guid& g) {
    // Exactly 38 characters plus the terminator; each field prints at its full width.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2,
                  g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return text;
}

}  // namespace lintara::com
