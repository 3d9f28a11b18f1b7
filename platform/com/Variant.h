#pragma once
// A small variant of the kinds the extension's interfaces pass: nothing, a 32-bit integer,
// a text. Like its model, its integer payload can be read whatever the kind says.

#include <cstdint>
#include <string>

namespace lintara::com {

enum class VarType { Empty, I4, Bstr };

struct Variant {
    VarType vt = VarType::Empty;
    int32_t lVal = 0;
    std::u16string bstrVal;

    static Variant Int(int32_t v) { return Variant{VarType::I4, v, {}}; }
    static Variant Text(std::u16string v) { return Variant{VarType::Bstr, 0, std::move(v)}; }
};

}  // namespace lintara::com
