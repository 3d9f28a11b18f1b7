#pragma once
// The user's environment, apart from what a program set for its own use. A host that runs
// the page engine offscreen (nubo) sets QT_QPA_PLATFORM for itself; a client it starts must
// still get the user's display, or it would show no tray and answer every box by itself.
//
// The record lives in the environment itself, because the extension library that starts the
// client keeps its own copy of every static: LINTARA_OWN_ENV lists the variables set here, and
// LINTARA_USER_<NAME> keeps the user's value of each one the user had set. Set them once at
// start-up, before threads run (setenv is not thread-safe).

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace lintara::posix {

inline constexpr char kOwnVariablesList[] = "LINTARA_OWN_ENV";
inline constexpr char kUserValuePrefix[] = "LINTARA_USER_";

// Sets name to value for this process and what it starts through UserEnvironment's callers
// only as the user had it. Setting the same variable again keeps the user's first value.
inline void SetForThisProcess(const std::string& name, const std::string& value) {
    std::string list = std::getenv(kOwnVariablesList) ? std::getenv(kOwnVariablesList) : "";
    bool known = false;
    std::istringstream names(list);
    for (std::string n; std::getline(names, n, ',');) known = known || n == name;
    if (!known) {
        if (const char* user = std::getenv(name.c_str())) ::setenv((kUserValuePrefix + name).c_str(), user, 1);
        list += (list.empty() ? "" : ",") + name;
        ::setenv(kOwnVariablesList, list.c_str(), 1);
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

// This process's environment with every variable it set for itself put back as the user had
// it (removed when the user had none), and without the record: "NAME=value" entries for execve.
inline std::vector<std::string> UserEnvironment() {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        if (eq != std::string_view::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    if (auto own = vars.find(kOwnVariablesList); own != vars.end()) {
        std::istringstream names(own->second);
        for (std::string name; std::getline(names, name, ',');) {
            vars.erase(name);
            if (auto user = vars.find(kUserValuePrefix + name); user != vars.end()) vars[name] = user->second;
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        if (name != kOwnVariablesList && !name.starts_with(kUserValuePrefix)) out.push_back(name + "=" + value);
    return out;
}

}  // namespace lintara::posix
