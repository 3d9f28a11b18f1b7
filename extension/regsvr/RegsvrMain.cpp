// regsvr [/u] [/s] LIB: loads an extension library and calls its DllRegisterServer (or, with
// /u, DllUnregisterServer). Without /s the outcome is printed; exit codes as the system's
// registration tool has them: 0 done, 1 usage, 3 the library did not load, 4 it lacks the
// entry point, 5 the entry point failed.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/com/ComBase.h"

namespace {

enum Exit { kDone = 0, kUsage = 1, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

using EntryPoint = lintara::com::HRESULT (*)();

bool IsOption(const char* arg, const char* letter) {
    return (arg[0] == '/' || arg[0] == '-') && strcasecmp(arg + 1, letter) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    std::string library;
    int libraries = 0;
    // Options are the two-letter switches; anything else (an absolute path starts with "/"
    // too) names the library.
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], "u")) unregister = true;
        else if (IsOption(argv[i], "s")) silent = true;
        else library = argv[i], ++libraries;
    }
    if (libraries != 1) library.clear();
    if (library.empty()) {
        std::fprintf(stderr, "usage: regsvr [/u] [/s] LIB\n");
        return kUsage;
    }
    // A name with no folder is a file here, not a name for the loader's search path.
    std::error_code ec;
    const std::string path = std::filesystem::absolute(library, ec).string();
    void* handle = ::dlopen(ec ? library.c_str() : path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (!silent) std::fprintf(stderr, "regsvr: %s could not be loaded: %s\n", library.c_str(), ::dlerror());
        return kLoadFailed;
    }
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto entry = reinterpret_cast<EntryPoint>(::dlsym(handle, name));
    if (!entry) {
        if (!silent) std::fprintf(stderr, "regsvr: %s has no entry point %s\n", library.c_str(), name);
        return kNoEntryPoint;
    }
    const lintara::com::HRESULT hr = entry();
    if (lintara::com::FAILED(hr)) {
        if (!silent) {
            const char* symbolic = lintara::com::HresultName(hr);
            std::fprintf(stderr, "regsvr: %s in %s failed: 0x%08X%s%s\n", name, library.c_str(),
                         static_cast<unsigned>(hr), symbolic ? " " : "", symbolic ? symbolic : "");
        }
        return kCallFailed;
    }
    if (!silent) std::printf("%s in %s succeeded.\n", name, library.c_str());
    // The library stays loaded until the process ends: it may still run threads of its own.
    return kDone;
}
