#pragma once
// A small variant of the kinds the extension's interfaces pass: nothing, a 32-bit integer,
// a text. Like its model, its integer payload can be read whatever the kind says: the value
// field is 64 bits wide (pointers and window handles travel in it) and lVal is its low half.

#include <cstdint>
#include <string>

namespace lintara::com {

enum class VarType { Empty, I4, Bstr };

struct Variant {
    VarType vt = VarType::Empty;
    int32_t lVal = 0;
    std::u16string bstrVal;
    int64_t llVal = 0;

    static Variant Int(int32_t v) { return Variant{.vt = VarType::I4, .lVal = v, .bstrVal = {}, .llVal = v}; }
    static Variant Text(std::u16string v) {
        return Variant{.vt = VarType::Bstr, .lVal = 0, .bstrVal = std::move(v), .llVal = 0};
    }
    // A value field filled whole, whatever kind the variant claims to be.
    static Variant Value(VarType vt, int64_t v) {
        return Variant{.vt = vt, .lVal = static_cast<int32_t>(v), .bstrVal = {}, .llVal = v};
    }
};

}  // namespace lintara::com
