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
        options.login.cost = PasswordCost::Minimum();  // the hash is slow on purpose; not what is fuzzed
        ServiceCore* c = ServiceCore::Open(options, "http://127.0.0.1:6969/0/?", nullptr).release();
        if (!c) __builtin_trap();
        return c;
    }();
    core->Push().HandleNow(std::string_view(reinterpret_cast<const char*>(data), size), "127.0.0.1");
    return 0;
}
