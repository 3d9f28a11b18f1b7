// The service's answer (an HTML table from the network) through KResponseParser, then the
// look-ups a request makes and a forward of the table as packet text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/packets/KResponseParser.h"
#include "common/packets/KStrPacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lintara::KResponseParser parser;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const int result = parser.Load(static_cast<int>(input.size()), input.data());
    if (result != 0 && result != lintara::KResponseParser::kNoTable &&
        result != lintara::KResponseParser::kMalformed)
        __builtin_trap();
    if (result == lintara::KResponseParser::kNoTable && !parser.Fields().empty()) __builtin_trap();

    for (const auto& [name, value] : parser.Fields()) {
        if (name.empty()) __builtin_trap();
        int length = -1;
        if (parser.GetField(name.c_str(), nullptr, &length) != 0) __builtin_trap();
        if (static_cast<size_t>(length) != value.size()) __builtin_trap();
    }
    const char* resultText = nullptr;
    parser.GetFields({{"Result", &resultText}, {"Data", &resultText}});

    lintara::KStrPacker forward;
    parser.CopyTo(forward);
    return 0;
}
