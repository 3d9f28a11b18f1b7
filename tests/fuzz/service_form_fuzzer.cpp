// The request service's command handling with arbitrary forms. The input is read as a
// key-value packet whose fields become the form's fields, so the fuzzer reaches every
// command with nested Data packets of any shape.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/packets/KStrPackerParser.h"
#include "kserver/ServiceCore.h"

using namespace lintara;
using namespace lintara::kserver;

namespace {

ServiceCore& Core() {
    static ServiceCore* core = [] {
        KServerOptions options;
        options.dbPath = ":memory:";
        options.holdSeconds = 0;
        options.login.cost = PasswordCost::Minimum();  // the hash is slow on purpose; not what is fuzzed
        ServiceCore* c = ServiceCore::Open(options, "http://127.0.0.1:6969/0/?", nullptr).release();
        if (!c) __builtin_trap();
        return c;
    }();
    return *core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KStrPackerParser packet;
    packet.Load(std::string_view(reinterpret_cast<const char*>(data), size));
    Form form;
    for (const auto& [name, value] : packet.Fields()) form.emplace(name, value);
    Core().Commands().Handle(form, "127.0.0.1").Html();
    return 0;
}
