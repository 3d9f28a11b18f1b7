#include "kserver/ResponseTable.h"

namespace lintara::kserver {

ResponseTable& ResponseTable::Add(std::string_view name, std::string_view value) {
    rows_.emplace_back(std::string(name), std::string(value));
    return *this;
}

ResponseTable& ResponseTable::Add(std::string_view name, long long value) {
    return Add(name, std::to_string(value));
}

std::string ResponseTable::Html() const {
    std::string out = "<html><head><meta charset=\"utf-8\"></head><body><table>\n";
    for (const auto& [name, value] : rows_) {
        out += "<tr><td>";
        out += name;
        // Without a length the reader ends the value at the first "</td>"; with one it takes
        // exactly those bytes, which is the only safe form for markup, ';' and zero bytes.
        if (value.find_first_of(std::string_view("<>&;\0", 5)) != std::string::npos)
            out += "(" + std::to_string(value.size()) + ")";
        out += "</td><td>";
        out += value;
        out += "</td></tr>\n";
    }
    out += "</table></body></html>\n";
    return out;
}

}  // namespace lintara::kserver
