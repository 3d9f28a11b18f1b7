// Packet text from outside (the pipe, the push server) through KStrPackerParser, then every
// look-up a caller makes, and a copy through the writer that must read back the same table.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"

namespace {

// The writer's form of a field fits the reader's 256-byte name scan and names hold no "(",
// so a table of such names survives CopyTo and a second parse unchanged.
bool SurvivesCopy(const std::string& name, const std::string& value) {
    if (name.find('(') != std::string::npos) return false;
    size_t lengthPart = value.empty() ? 0 : std::to_string(value.size()).size() + 2;
    return name.size() + lengthPart < 256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lintara::KStrPackerParser parser;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const int result = parser.Load(static_cast<int>(input.size()), input.data());
    if (result != 0 && result != lintara::KStrPackerParser::kMalformed) __builtin_trap();

    bool copyable = true;
    for (const auto& [name, value] : parser.Fields()) {
        const char* got = nullptr;
        int length = -1;
        if (parser.GetField(name.c_str(), &got, &length) != 0) __builtin_trap();
        if (static_cast<size_t>(length) != value.size()) __builtin_trap();
        copyable = copyable && SurvivesCopy(name, value);
    }
    parser.ResetSameField("Name");
    const char* value = nullptr;
    while (parser.GetSameField("Name", &value, nullptr) == 0) {
    }

    lintara::KStrPacker writer;
    parser.CopyTo(writer);
    if (copyable) {
        lintara::KStrPackerParser again;
        if (again.Load(writer.GetText()) != 0) __builtin_trap();
        if (again.Fields() != parser.Fields()) __builtin_trap();
    }
    return 0;
}
