#pragma once
// Runs the built nubo program as a user would: arguments quoted for the shell, standard output
// captured, standard error collected through a file, exit code returned.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lintara::testing {

struct NuboRun {
    int code = -1;
    std::string out, err;
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// errFile receives standard error and is left in place for the caller.
inline NuboRun RunNubo(const std::vector<std::string>& args, const std::filesystem::path& errFile) {
    std::string cmd = ShellQuote(std::string(LINTARA_BINARY_DIR) + "/bin/nubo");
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    cmd += " 2>" + ShellQuote(errFile.string());
    NuboRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errFile, std::ios::binary);
    std::stringstream err;
    err << in.rdbuf();
    r.err = err.str();
    return r;
}

}  // namespace lintara::testing
