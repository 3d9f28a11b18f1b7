#include "common/packets/KStrPackerParser.h"

#include <string_view>

#include "common/text/TextUtil.h"

namespace lintara {
namespace {

constexpr int kMaxNameScan = 256;

}  // namespace

int KStrPackerParser::Parse(const char* data, int length) {
    int pos = 0;
    while (pos < length) {
        int open = -1;   // position of the last "(" in this field
        int close = -1;  // position of the last ")"
        int colon = -1;
        int i = 0;
        for (; i < kMaxNameScan && pos + i < length; ++i) {
            char c = data[pos + i];
            if (c == '\0') return kOk;
            if (c == '(') {
                open = i;
            } else if (c == ')') {
                close = i;
            } else if (c == ':') {
                colon = i;
                break;
            }
        }
        if (colon < 0) {
            // Trailing bytes without a ":" that reach the end are ignored.
            if (pos + i >= length) return kOk;
            return kMalformed;
        }
        int nameLength = open >= 0 ? open : colon;
        if (nameLength < 1) return kMalformed;

        long long declared = -1;
        if (open >= 0 && close >= open + 2)
            declared = text::AtoiPrefix(std::string_view(data + pos + open + 1, close - open - 1));

        int valueStart = pos + colon + 1;
        std::string_view name(data + pos, static_cast<size_t>(nameLength));
        if (declared >= 0) {
            if (declared > length - valueStart) return kMalformed;  // never read past the data
            int n = static_cast<int>(declared);
            Enter(name, std::string_view(data + valueStart, n));
            pos = valueStart + n + 1;  // the byte after the value is skipped unchecked
        } else {
            int end = valueStart;
            while (end < length && data[end] != ';' && data[end] != '\0') ++end;
            if (end < length && data[end] == ';') {
                Enter(name, std::string_view(data + valueStart, end - valueStart));
                pos = end + 1;
            } else {
                // No terminator, or a zero byte first: the value runs to the end of the data.
                Enter(name, std::string_view(data + valueStart, length - valueStart));
                pos = length;
            }
        }
    }
    return kOk;
}

}  // namespace lintara
