#pragma once
// The client's two ways of opening a page in the user's browser, used by every link the client
// shows (pop-ups, the history list, the watch list, the share window, the feedback button):
// no widget opens an address by itself.
//
// OpenWebPage asks the desktop's opener first; when it refuses, the browser command that the
// registry names for web pages (HKCR ".htm" -> "<type>\shell\open\command") is run with the
// address as its last argument. OpenWatchPage opens a watch of the main session: through a
// temporary internet-shortcut file when the watch carries shortcut text, else at its address.
//
// Threads: the user-interface thread. OpenWatchPage's caller holds the session lock, shared;
// the watch tables' own mutex is taken inside (lock order: session lock, then that mutex).
//
// Tests replace the opener (SetPageOpener) so that no browser ever starts; the temporary
// shortcut files made during the run are listed until RemoveTemporaryShortcutFiles.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::client {
class KLogin;
struct KWatchRecord;
}

namespace lintara::account {

struct PageOpener {
    // The desktop's "open" verb; false when it could not open the address.
    std::function<bool(const std::string& address)> shellOpen;
    // Starts a program with these arguments, detached, without a shell in between.
    std::function<void(const std::vector<std::string>& arguments)> runProgram;
};

// Installs an opener and returns the one it replaced. The default opener uses the desktop
// (xdg-open through Qt) and starts programs detached.
PageOpener SetPageOpener(PageOpener opener);

// Opens an address in the user's browser; every failure is silent. Logs "OpenURL". Only
// http and https addresses (and the add-watch guide's "about:blank") are opened; any other is
// left alone.
void OpenWebPage(const std::string& address);
// An http:// or https:// address (the scheme in any case).
bool IsWebAddress(std::string_view address);

// The main session's watch by id (the caller holds the session lock, shared); nothing happens
// when main is null or the watch is not in its table.
void OpenWatchPage(client::KLogin* main, uint64_t watchId);
// The same for a watch record the caller already copied out of the table.
void OpenWatchPage(const client::KWatchRecord& watch);

// The browser command of the fallback as text: cut at the first quoted %1 (before its opening
// quote) or else at the first %1, then " ", the address and " &".
std::string BrowserCommandFor(std::string_view registeredCommand, std::string_view address);
// The program and arguments that command text stands for, the address one argument of its own
// (so that no character of an address can reach a shell).
std::vector<std::string> BrowserArgumentsFor(std::string_view registeredCommand, const std::string& address);

// The address an internet-shortcut text points to (its "URL=" line), empty when none.
std::string ShortcutAddress(std::string_view shortcutText);
// Writes the shortcut text to a new temporary "~mfokres….url" file and lists it for removal;
// none when the temporary folder or a unique name cannot be had.
std::optional<std::filesystem::path> WriteTemporaryShortcut(std::string_view shortcutText);
std::vector<std::filesystem::path> TemporaryShortcutFiles();
// Deletes the listed files (a session's end calls this).
void RemoveTemporaryShortcutFiles();

}  // namespace lintara::account
