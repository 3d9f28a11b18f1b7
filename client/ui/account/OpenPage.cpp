/*
 * Opens addresses in the user's browser, but only http or https addresses or "about:blank". It
 * tries the installed PageOpener's shell opener first. If that is missing or refuses, it runs the
 * browser command the registry names, detached and without a shell, with the address as an
 * argument of its own. The current opener and the list of temporary shortcut files are
 * function-local statics shared by every function here, and all access to them goes through one
 * mutex. Watch pages are opened from a copy of the watch record, so no watch lock is held while a
 * browser is started.
 */
#include "client/ui/account/OpenPage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "client/core/service/KLogin.h"
#include "client/core/service/KWatchRecord.h"
#include "platform/messages/Reporter.h"
#include "platform/registry/Registry.h"

namespace lintara::account {

namespace {

// The key whose default value names the file type; that type name plus kOpenCommandKey gives the
// key holding the command.
constexpr char kWebPageFileType[] = ".htm";
constexpr char kOpenCommandKey[] = "\\shell\\open\\command";
constexpr char kShortcutPrefix[] = "~mfokres";
constexpr char kShortcutSuffix[] = ".url";
constexpr char kOpenLogText[] = "OpenURL";
// Each registry read takes at most this many bytes, as the shell's own reads do.
constexpr size_t kRegistryReadLimit = 260;

bool DesktopOpen(const std::string& address) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

// The first element is the program and the rest its arguments; an empty vector starts nothing, and
// whether the start succeeded is not reported back.
void StartDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return;
    QStringList rest;
    for (size_t i = 1; i < arguments.size(); ++i) rest << QString::fromStdString(arguments[i]);
    QProcess::startDetached(QString::fromStdString(arguments[0]), rest);
}

// Guards both CurrentOpener and ShortcutFiles.
std::mutex& StateMutex() {
    static std::mutex mutex;
    return mutex;
}

PageOpener& CurrentOpener() {
    static PageOpener opener{DesktopOpen, StartDetached};
    return opener;
}

std::vector<std::filesystem::path>& ShortcutFiles() {
    static std::vector<std::filesystem::path> files;
    return files;
}

// Reads the default (unnamed) value under the classes root; a value of 260 bytes or more counts as
// absent, like a missing one.
std::optional<std::string> ReadDefault(const registry::Registry& reg, const std::string& key) {
    auto value = reg.GetString(registry::Root::kClassesRoot, key, "");
    if (!value || value->size() >= kRegistryReadLimit) return std::nullopt;
    return value;
}

// Splits a command line as the shell's command lines are written: blanks separate, double
// quotes group (and are dropped).
std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    // Marks that a token has begun, so a pair of quotes alone yields an empty argument while runs
    // of blanks yield none: `a  ""` gives ["a", ""].
    bool any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) parts.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) parts.push_back(current);
    return parts;
}

// Only the first occurrence counts: for `b.exe "%1"` the cut is at the opening quote (6), giving
// `b.exe `; with no %1 the whole command is kept.
size_t CutPosition(std::string_view command) {
    size_t quoted = command.find("\"%1\"");
    if (quoted != std::string_view::npos) return quoted;
    size_t bare = command.find("%1");
    return bare == std::string_view::npos ? command.size() : bare;
}

}  // namespace

// Returns the previous opener so a test can restore it afterwards.
PageOpener SetPageOpener(PageOpener opener) {
    std::lock_guard lock(StateMutex());
    PageOpener previous = CurrentOpener();
    CurrentOpener() = std::move(opener);
    return previous;
}

std::string BrowserCommandFor(std::string_view registeredCommand, std::string_view address) {
    std::string command(registeredCommand.substr(0, CutPosition(registeredCommand)));
    command += ' ';
    command += address;
    command += " &";
    return command;
}

// Splitting drops the blank left by the cut, and the address is appended unsplit: `"/usr/bin/b"
// --new "%1"` gives ["/usr/bin/b", "--new", address].
std::vector<std::string> BrowserArgumentsFor(std::string_view registeredCommand, const std::string& address) {
    std::vector<std::string> arguments = SplitCommandLine(registeredCommand.substr(0, CutPosition(registeredCommand)));
    arguments.push_back(address);
    return arguments;
}

bool IsWebAddress(std::string_view address) {
    auto startsWith = [&](std::string_view prefix) {
        if (address.size() <= prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != prefix[i]) return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

void OpenWebPage(const std::string& address) {
    // Addresses come from watched pages and pushed messages: only a web page is handed to the
    // desktop, never a file, a script or another program's scheme. The one exception is the
    // add-watch guide's own empty page, which opens a browser to browse in and shows nothing.
    if (!IsWebAddress(address) && address != "about:blank") return;
    // The opener is copied under the mutex and called after it is released, so opening never runs
    // with the state mutex held.
    PageOpener opener;
    {
        std::lock_guard lock(StateMutex());
        opener = CurrentOpener();
    }
    // Logged before any attempt, so it appears even when nothing opens.
    ui::Log(std::string_view(kOpenLogText));
    if (opener.shellOpen && opener.shellOpen(address)) return;

    registry::Registry reg = registry::Registry::Default();
    // Any missing, empty or too-long registry value ends the attempt silently.
    auto type = ReadDefault(reg, kWebPageFileType);
    if (!type || type->empty()) return;
    auto command = ReadDefault(reg, *type + kOpenCommandKey);
    if (!command || command->empty()) return;
    if (opener.runProgram) opener.runProgram(BrowserArgumentsFor(*command, address));
}

std::string ShortcutAddress(std::string_view shortcutText) {
    size_t at = 0;
    while (at < shortcutText.size()) {
        size_t end = shortcutText.find('\n', at);
        if (end == std::string_view::npos) end = shortcutText.size();
        std::string_view line = shortcutText.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > 4 && (line.substr(0, 4) == "URL=" || line.substr(0, 4) == "url="))
            return std::string(line.substr(4));
        at = end + 1;
    }
    return {};
}

std::optional<std::filesystem::path> WriteTemporaryShortcut(std::string_view shortcutText) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    // The unique name is made by creating a placeholder; the shortcut is that name + ".url",
    // created new so that an existing file is never overwritten.
    std::string placeholder = (folder / (std::string(kShortcutPrefix) + "XXXXXX")).string();
    // mkstemp fills in the X's in place, and its file only reserves the unique name.
    int reserved = mkstemp(placeholder.data());
    if (reserved < 0) return std::nullopt;
    close(reserved);
    std::filesystem::path file = placeholder + kShortcutSuffix;
    // O_EXCL makes this fail if the ".url" name already exists, and 0600 limits the file to its
    // owner.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The placeholder is removed whether or not the shortcut could be created.
    unlink(placeholder.c_str());
    if (fd < 0) return std::nullopt;
    size_t written = 0;
    // Loops over partial writes; on an error it stops, and the file is still listed and returned
    // with what was written.
    while (written < shortcutText.size()) {
        ssize_t n = write(fd, shortcutText.data() + written, shortcutText.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(fd);
    std::lock_guard lock(StateMutex());
    ShortcutFiles().push_back(file);
    return file;
}

// Returns a copy, so the caller can use it without the mutex.
std::vector<std::filesystem::path> TemporaryShortcutFiles() {
    std::lock_guard lock(StateMutex());
    return ShortcutFiles();
}

void RemoveTemporaryShortcutFiles() {
    std::vector<std::filesystem::path> files;
    {
        std::lock_guard lock(StateMutex());
        // The swap empties the shared list under the mutex, and the files are deleted after it is
        // released; a file that cannot be removed is passed over.
        files.swap(ShortcutFiles());
    }
    for (const auto& file : files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

// If the shortcut cannot be written or has no URL line, the watch's plain address is used instead.
void OpenWatchPage(const client::KWatchRecord& watch) {
    if (!watch.shortcut.empty()) {
        // The shortcut file is what the browser is handed; here the desktop opener takes the
        // address written in it.
        if (auto file = WriteTemporaryShortcut(watch.shortcut)) {
            std::string target = ShortcutAddress(watch.shortcut);
            if (!target.empty()) {
                OpenWebPage(target);
                return;
            }
        }
    }
    // An empty address opens nothing.
    if (!watch.address.empty()) OpenWebPage(watch.address);
}

void OpenWatchPage(client::KLogin* main, uint64_t watchId) {
    if (!main) return;
    // The record is copied under the watches mutex so the browser opens after that mutex is
    // released.
    client::KWatchRecord copy;
    {
        std::lock_guard watches(main->WatchesMutex());
        const client::KWatchRecord* watch = main->Watches().Find(watchId);
        if (!watch) return;
        copy = *watch;
    }
    OpenWatchPage(copy);
}

}  // namespace lintara::account
