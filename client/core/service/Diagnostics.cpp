/*
 * Gates printf-style diagnostics on the LINTARA_DIAG environment variable, which is read once per
 * process.
 */
#include "client/core/service/Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace lintara::client {

bool DiagnosticsEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("LINTARA_DIAG");
        // Unset, empty, or starting with '0' means off.
        return v && *v && *v != '0';
    }();
    return enabled;
}

void Diag(const char* fmt, ...) {
    if (!DiagnosticsEnabled()) return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stdout, fmt, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace lintara::client
