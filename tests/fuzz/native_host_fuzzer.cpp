// The native host's reading side: frames as the browser's end of the pipe may deliver them
// (cut anywhere, lengths of any size, any bytes as JSON, snapshots of any shape), served to
// the end. Every answer must be a frame the browser takes, and the host must end as the stream
// tells it to. The hand-off goes nowhere.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extension/tool/NativeHost.h"

using namespace lintara::nubo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    ByteReader read = [&](void* buffer, size_t n) -> ssize_t {
        n = std::min(n, size - at);
        std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<ssize_t>(n);
    };
    ByteWriter write = [](const void* frame, size_t n) {
        uint32_t length = 0;
        if (n < sizeof length) std::abort();
        std::memcpy(&length, frame, sizeof length);
        if (length > kMaxAnswerBytes || length + sizeof length != n) std::abort();
        return true;
    };
    NativeHostServices services;
    services.handOff = [](std::unique_ptr<lintara::KStrPacker>) { return NativeHostServices::Result{}; };
    services.ensureClient = [] { return NativeHostServices::Result{}; };
    const int rc = ServeNativeHost(read, write, services);
    if (rc != kExitDone && rc != kExitStreamBroken) std::abort();
    return 0;
}
