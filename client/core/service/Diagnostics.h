#pragma once
// printf-style diagnostics of the communication classes. A windowed program discards its
// standard output anyway, so they are written only when LINTARA_DIAG is set in the
// environment; tests and the terminal stay readable otherwise.

namespace lintara::client {

bool DiagnosticsEnabled();
void Diag(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lintara::client
