// The push server's JSON command handling with arbitrary bodies.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kserver/ServiceCore.h"

using namespace lintara::kserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ServiceCore* core = [] {
        KServerOptions options;
        options.dbPath = ":memory:";
        options.holdSeconds = 0;  // a CHECK answers at once
        auto* c = new ServiceCore(options, "http://127.0.0.1:6969/0/?");
        if (!c->Open(nullptr)) __builtin_trap();
        return c;
    }();
    core->Push().Handle(std::string_view(reinterpret_cast<const char*>(data), size), "127.0.0.1");
    return 0;
}
