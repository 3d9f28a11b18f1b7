// A stand-in for an extension build: its registration entry points record each call in the
// file $LINTARA_FAKE_EXTENSION_LOG and answer with $LINTARA_FAKE_EXTENSION_RESULT (default 0).
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {
int32_t Record(const char* what) {
    if (const char* log = std::getenv("LINTARA_FAKE_EXTENSION_LOG")) std::ofstream(log, std::ios::app) << what << "\n";
    const char* result = std::getenv("LINTARA_FAKE_EXTENSION_RESULT");
    return result ? static_cast<int32_t>(std::strtol(result, nullptr, 0)) : 0;
}
}  // namespace

extern "C" int32_t DllRegisterServer() { return Record("register"); }
extern "C" int32_t DllUnregisterServer() { return Record("unregister"); }
