/*
 * Finds the program home, the running executable and a private per-user runtime folder from
 * environment variables and the system. ProgramHome takes the first non-empty of three sources.
 * EnterProgramHome creates that folder and makes it the working folder of the whole process, so it
 * has to run before any relative path is used. RuntimeDir creates a runtime folder and accepts it
 * only when it is a real folder owned by the current user.
 */
#include "platform/home/ProgramHome.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace lintara::home {
namespace {

// An unset variable and one set to the empty string both give an empty string, so callers treat
// them alike.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The passwd entry of the real uid is used only when HOME is empty, and /tmp only when that lookup
// fails, so a path always comes back.
fs::path UserHome() {
    std::string h = Env("HOME");
    if (!h.empty()) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

}  // namespace

fs::path ProgramHome() {
    std::string explicitHome = Env("KWARDEX_HOME");
    // fs::absolute resolves a relative value against the working folder at call time, so the
    // answer can change once EnterProgramHome has run.
    if (!explicitHome.empty()) return fs::absolute(explicitHome);
    std::string xdg = Env("XDG_DATA_HOME");
    if (!xdg.empty()) return fs::path(xdg) / "Lintara";
    return UserHome() / ".local" / "share" / "Lintara";
}

bool EnterProgramHome(std::string* error) {
    fs::path home = ProgramHome();
    std::error_code ec;
    fs::create_directories(home, ec);
    // create_directories reports no error when the path already exists, so is_directory is what
    // catches an existing plain file of that name.
    if (ec || !fs::is_directory(home)) {
        if (error) *error = "cannot create the program home " + home.string() + ": " + ec.message();
        return false;
    }
    fs::current_path(home, ec);
    if (ec) {
        if (error) *error = "cannot enter the program home " + home.string() + ": " + ec.message();
        return false;
    }
    return true;
}

fs::path ProgramPath() {
    std::error_code ec;
    // On failure this gives an empty path, and ProgramDir then gives an empty path too.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path ProgramDir() { return ProgramPath().parent_path(); }

bool RuntimeDir(fs::path* out, std::string* error) {
    std::string xdg = Env("XDG_RUNTIME_DIR");
    // For example, uid 1000 without XDG_RUNTIME_DIR gives /tmp/lintara-1000.
    fs::path dir = !xdg.empty() ? fs::path(xdg) / "lintara"
                                : fs::path("/tmp") / ("lintara-" + std::to_string(getuid()));
    // EEXIST is accepted here because whatever already sits at the path is checked next.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symlink at the path fails S_ISDIR instead of leading
    // somewhere else.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        // A folder planted by someone else could hand our socket to them.
        if (error) *error = dir.string() + " is not a folder owned by this user";
        return false;
    }
    // An existing folder with group or other bits set has those bits cleared.
    if ((st.st_mode & 0077) != 0) chmod(dir.c_str(), 0700);
    *out = dir;
    return true;
}

}  // namespace lintara::home
