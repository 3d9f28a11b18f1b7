/*
 * Appends each field to one growing text as the name, an optional "(length)", ":", the value and
 * ";"; the copy flag is ignored because the text always holds its own bytes.
 */
#include "common/packets/KStrPacker.h"

#include <cstring>

namespace lintara {

int KStrPacker::AddField(const char* name, const char* value, int length, int /*copy*/) {
    text_.append(name);
    // ("a", "x;y", 3) writes "a(3):x;y;", while ("b", "hi", 0) writes "b:hi;".
    if (length != 0) {
        text_.push_back('(');
        text_.append(std::to_string(length));
        text_.push_back(')');
    } else {
        length = value ? static_cast<int>(std::strlen(value)) : 0;
    }
    text_.push_back(':');
    if (value && length > 0) text_.append(value, static_cast<size_t>(length));
    text_.push_back(';');
    return 0;
}

int KStrPacker::AddBytes(const char* name, std::string_view value) {
    // An empty view may carry a null data pointer, so it is passed as the empty literal instead.
    if (value.empty()) return AddField(name, "", 0, 1);
    return AddField(name, value.data(), static_cast<int>(value.size()), 1);
}

}  // namespace lintara
