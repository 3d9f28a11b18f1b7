/*
 * Holds process-wide flags as atomics behind free functions, so any thread can read or set them;
 * the exit flag can be set but never cleared.
 */
#include "client/core/shell/ShellState.h"

#include <atomic>

#include "common/text/TextUtil.h"

namespace lintara::shell {
namespace {
std::atomic<bool> g_loggedIn{false};
std::atomic<bool> g_exitRequested{false};
}  // namespace

const std::string& ClientVersionText() {
    // Built once, on the first call.
    static const std::string text = text::Format("%d.%d", LINTARA_VERSION_MAJOR, LINTARA_VERSION_MINOR);
    return text;
}

bool IsLoggedIn() { return g_loggedIn.load(); }
void SetLoggedIn(bool on) { g_loggedIn.store(on); }

bool ExitRequested() { return g_exitRequested.load(); }
void SetExitRequested() { g_exitRequested.store(true); }

}  // namespace lintara::shell
