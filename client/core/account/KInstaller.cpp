#include "client/core/account/KInstaller.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "client/core/account/Autostart.h"
#include "client/core/account/DesktopEntry.h"
#include "client/core/account/InstallTexts.h"
#include "client/core/account/XdgUserDirs.h"
#include "common/posix/DetachedProcess.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/home/ProgramHome.h"
#include "platform/messages/MessageBox.h"

namespace lintara::account {
namespace fs = std::filesystem;
using registry::Root;
using text::Format;

namespace {

// The registration entry points every extension build exports with C linkage.
using RegisterEntry = int32_t (*)();

// The first executable of that name in the PATH; empty when there is none.
fs::path FindInPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t end = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, end)) / name;
        if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return {};
}

fs::path BesideProgram(const fs::path& programFolder, const char* name) {
    std::error_code ec;
    for (const fs::path& candidate : {programFolder / name, programFolder.parent_path() / "lib" / name})
        if (fs::exists(candidate, ec)) return candidate;
    return programFolder / name;
}

void ShowError(const std::string& text) {
    if (!text.empty())
        ui::ShowMessageBox(text::Utf8ToUtf16(text), install_texts::kCaptionError, ui::kMbOk | ui::kMbIconError);
}

bool IsRegularFile(const fs::path& file) {
    std::error_code ec;
    return fs::exists(file, ec) && !fs::is_directory(file, ec);
}

// Calls the library's entry point; a library without it counts as done.
struct EntryResult {
    bool loaded = false;
    bool found = false;
    int32_t code = 0;
    std::string error;
};
EntryResult CallEntry(const fs::path& library, const char* entry) {
    EntryResult r;
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        r.error = why ? why : "";
        return r;
    }
    r.loaded = true;
    if (auto fn = reinterpret_cast<RegisterEntry>(::dlsym(handle, entry))) {
        r.found = true;
        errno = 0;
        r.code = fn();
        r.error = errno ? std::strerror(errno) : "";
    }
    ::dlclose(handle);
    return r;
}

}  // namespace

InstallPaths DefaultInstallPaths() {
    InstallPaths p;
    std::error_code ec;
    p.program = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = p.program.parent_path();
    p.extension = BesideProgram(folder, kExtensionFile);
    p.extension64 = BesideProgram(folder, kExtension64File);
    p.regsvr = folder / kRegsvrFile;
    p.desktopDir = XdgUserDir("DESKTOP", "Desktop");
    p.applicationsDir = XdgDataHome() / "applications";
    p.autostartDir = XdgAutostartDir();
    p.programHome = fs::current_path(ec);
    p.nativeHost = folder / "nubo";
    p.hostManifests = DefaultHostManifestFolders();
    p.iconSource = folder.parent_path() / "share" / "lintara" / "icons" / "hicolor";
    p.iconTheme = XdgDataHome() / "icons" / "hicolor";
    p.gio = FindInPath("gio");
    return p;
}

fs::path KInstaller::ShortcutFile(bool desktop) const {
    return (desktop ? paths_.desktopDir : paths_.applicationsDir) / (std::string(kShortcutName) + ".desktop");
}

bool KInstaller::CreateShortcut(bool desktop) {
    DesktopEntry entry;
    entry.name = kShortcutName;
    entry.program = paths_.program;
    entry.workingFolder = paths_.program.parent_path();
    entry.icon = kIconName;
    const fs::path file = ShortcutFile(desktop);
    // A desktop starts an entry from its desktop folder only when it is executable, and GNOME
    // only once it is also marked trusted; where no `gio` exists the mark is left out.
    if (!WriteDesktopEntry(file, DesktopEntryText(entry), true)) return false;
    if (desktop && !paths_.gio.empty()) {
        auto run = start ? start : posix::StartDetached;
        run(paths_.gio, {"set", file.string(), "metadata::trusted", "true"});
    }
    return true;
}

void KInstaller::InstallIcons() {
    std::error_code ec;
    for (const fs::directory_entry& size : fs::directory_iterator(paths_.iconSource, ec)) {
        const fs::path icon = fs::path("apps") / (std::string(kIconName) + ".png");
        if (!fs::is_regular_file(size.path() / icon, ec)) continue;
        const fs::path target = paths_.iconTheme / size.path().filename() / icon;
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(size.path() / icon, target, fs::copy_options::overwrite_existing, ec);
    }
}

void KInstaller::RemoveIcons() {
    std::error_code ec;
    // Every size folder of the theme may hold one of ours, whichever sizes an older install had.
    for (const fs::directory_entry& size : fs::directory_iterator(paths_.iconTheme, ec))
        fs::remove(size.path() / "apps" / (std::string(kIconName) + ".png"), ec);
}

bool KInstaller::DeleteShortcut(bool desktop) {
    std::error_code ec;
    return fs::remove(ShortcutFile(desktop), ec);
}

bool KInstaller::RegisterExtension(const fs::path& library, bool separateProcess) {
    const std::string name = library.string();
    if (!IsRegularFile(library)) {
        ShowError(Format(install_texts::kMissingFile, name.c_str()));
        return false;
    }
    if (separateProcess) {
        // Not waited for, as the other build registers itself in its own process.
        auto run = start ? start : posix::StartDetached;
        run(paths_.regsvr, {"/s", name});
        return true;
    }
    EntryResult r = CallEntry(library, "DllRegisterServer");
    if (!r.loaded) {
        ShowError(Format(install_texts::kLoadFailed, name.c_str()));
        return false;
    }
    if (r.found && r.code < 0) {
        std::string why = Format("(%x),%s", static_cast<unsigned>(r.code), r.error.c_str());
        ShowError(Format(install_texts::kRegisterFailed, name.c_str(), why.c_str()));
        return false;
    }
    return true;
}

bool KInstaller::UnregisterExtension(const fs::path& library, bool separateProcess) {
    const std::string name = library.string();
    if (!IsRegularFile(library)) {
        std::printf("%s", Format(install_texts::kUnregisterMissing, name.c_str()).c_str());
        return false;
    }
    if (separateProcess) {
        auto run = start ? start : posix::StartDetached;
        run(paths_.regsvr, {"/u", "/s", name});
        return true;
    }
    EntryResult r = CallEntry(library, "DllUnregisterServer");
    return r.loaded && (!r.found || r.code >= 0);
}

bool KInstaller::Install() {
    // 1-2: where the client is, for the extension that has to start it.
    if (!reg_.KeyExists(Root::kLocalMachine, kAppPathsKey)) {
        if (!reg_.CreateKey(Root::kLocalMachine, kAppPathsKey)) {
            ui::ShowMessageBox(text::Utf8ToUtf16(install_texts::kNeedAdmin), ui::kDefaultCaption,
                               ui::kMbOk | ui::kMbIconInformation);
            return false;
        }
        if (!reg_.SetString(Root::kLocalMachine, kAppPathsKey, "Version", kAppPathsVersion)) {
            ui::ShowMessageBox(text::Utf8ToUtf16(install_texts::kNeedAdminVersion), ui::kDefaultCaption,
                               ui::kMbOk | ui::kMbIconInformation);
            return false;
        }
    }
    reg_.SetString(Root::kLocalMachine, kAppPathsKey, "", paths_.program.string());
    // 3
    InstallIcons();
    CreateShortcut(true);
    CreateShortcut(false);
    // 4-5
    bool ok = RegisterExtensionsForBrowser();
    // 6
    if (ui::ShowMessageBox(text::Utf8ToUtf16(install_texts::kAutostartQuestion), install_texts::kCaptionKindly,
                           ui::kMbYesNo | ui::kMbIconInformation) == ui::kIdYes)
        SetAutostart(reg_, true, paths_.program, paths_.autostartDir);
    // 7
    GrantPermissions();
    return ok;
}

bool KInstaller::RegisterExtensionsForBrowser() {
    // Only the in-process registration decides the outcome.
    bool ok = RegisterExtension(paths_.extension, false);
    RegisterExtension(paths_.extension64, true);
    // A browser with extensions switched off would ignore the registration just made. The key
    // exists on every system the setting comes from; here it is made when missing.
    reg_.SetString(Root::kCurrentUser, kBrowserMainKey, kEnableExtensions, "yes");
    // The user's own browsers find the extension's host through these; a manifest that cannot
    // be written leaves that browser without Nubo but does not undo the install.
    WriteHostManifests(paths_.hostManifests, paths_.nativeHost);
    return ok;
}

void KInstaller::Uninstall() {
    reg_.DeleteKey(Root::kLocalMachine, kAppPathsKey);
    UnregisterExtension(paths_.extension, false);
    UnregisterExtension(paths_.extension64, true);
    DeleteShortcut(true);
    DeleteShortcut(false);
    RemoveIcons();
    SetAutostart(reg_, false, paths_.program, paths_.autostartDir);
    RemoveHostManifests(paths_.hostManifests);
}

// Other systems open the program folder and the two keys to every user, so later runs without
// administrator rights can update them. Here the program home is one user's own: it holds the
// account's password forms, and the registry files hold the autostart command. Opening them to
// a group would let any member read those or make this user run a program of their choosing,
// so the grant keeps them to their owner instead (folders 0700, files 0600).
bool KInstaller::GrantPermissions() {
    std::error_code ec;
    bool ok = true;
    auto restrict = [&](const fs::path& path, bool folder) {
        if (!fs::exists(path, ec)) return;
        fs::permissions(path, folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, ec);
        if (ec) ok = false;
    };
    restrict(paths_.programHome, true);
    restrict(paths_.programHome / "registry", true);
    for (const fs::directory_entry& e : fs::directory_iterator(paths_.programHome / "registry", ec))
        if (e.is_regular_file(ec)) restrict(e.path(), false);
    return ok;
}

}  // namespace lintara::account
