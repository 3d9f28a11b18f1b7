/*
 * Fills the shared field table from the service's HTML-table answer: after the first "<table>",
 * each "<tr>" row is read as a name cell followed by a value cell, using forward searches over one
 * string_view. A name cell may end in "(n)", and then exactly n bytes after the value's "<td>" are
 * taken, markup included; otherwise the value runs to the next "</td>". Running out of rows or
 * cells ends parsing with kOk, while a fault gives kMalformed and keeps the rows already entered.
 */
#include "common/packets/KResponseParser.h"

#include <string_view>

#include "common/text/TextUtil.h"

namespace lintara {
namespace {

constexpr int kMaxNameScan = 256;

}  // namespace

int KResponseParser::Parse(const char* data, int length) {
    std::string_view all(data, static_cast<size_t>(length));
    size_t table = all.find("<table>");
    if (table == std::string_view::npos) return kNoTable;
    // Skips the 7 bytes of "<table>".
    size_t pos = table + 7;
    for (;;) {
        size_t row = all.find("<tr>", pos);
        if (row == std::string_view::npos) return kOk;
        size_t cell = all.find("<td>", row + 4);
        if (cell == std::string_view::npos) return kOk;
        size_t nameStart = cell + 4;

        long long open = -1, close = -1, nameEnd = -1;
        size_t i = 0;
        // At most 256 bytes of the name cell are scanned; "(" marks the end of the name, while
        // ")", "<" or a zero byte stop the scan.
        for (; i < kMaxNameScan && nameStart + i < all.size(); ++i) {
            char c = all[nameStart + i];
            if (c == '\0') break;
            if (c == '(') {
                open = static_cast<long long>(i);
                nameEnd = open;
            } else if (c == ')') {
                close = static_cast<long long>(i);
                break;
            } else if (c == '<') {
                if (open < 0) nameEnd = static_cast<long long>(i);
                break;
            }
        }
        // When nothing marked the end, the name runs to where the scan stopped: 256 bytes or the
        // end of the data.
        if (nameEnd < 0) nameEnd = static_cast<long long>(i);
        // An empty name, as in "<td><" or "<td>(5)", is malformed.
        if (nameEnd < 1) return kMalformed;

        long long declared = 0;
        // For "link(12)", open is 4 and close is 7, so AtoiPrefix reads "12"; "x()" fails the test
        // and leaves declared at 0.
        if (open >= 0 && close >= open + 2)
            declared = text::AtoiPrefix(all.substr(nameStart + open + 1, close - open - 1));

        std::string_view name = all.substr(nameStart, static_cast<size_t>(nameEnd));
        // The value cell is searched from where the name scan stopped, so the rest of the name
        // cell and its closing tag are passed over.
        size_t valueCell = all.find("<td>", nameStart + i);
        if (valueCell == std::string_view::npos) return kOk;
        size_t valueStart = valueCell + 4;
        if (declared > 0) {
            // A declared length longer than the rest of the data is malformed rather than cut
            // short, so no read goes past the buffer.
            if (static_cast<unsigned long long>(declared) > all.size() - valueStart) return kMalformed;
            Enter(name, all.substr(valueStart, static_cast<size_t>(declared)));
            // Parsing resumes right after the n bytes, so a "</td>" inside the value is not taken
            // for the cell's end.
            pos = valueStart + static_cast<size_t>(declared);
        } else {
            size_t end = all.find("</td>", valueStart);
            if (end == std::string_view::npos) return kOk;
            Enter(name, all.substr(valueStart, end - valueStart));
            pos = end + 5;
        }
    }
}

}  // namespace lintara
