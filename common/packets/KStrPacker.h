#pragma once
// The packet text writer: name, optional "(length)", ":", value, ";" per field.

#include <string>
#include <string_view>

#include "common/packets/KBasePacker.h"

namespace lintara {

class KStrPacker : public KBasePacker {
public:
    using KBasePacker::AddField;
    int AddField(const char* name, const char* value, int length, int copy) override;

    // Writes value with a length part, so any bytes (";", ":", zeros) survive. An empty
    // value is written without one, as AddField does for length 0.
    int AddBytes(const char* name, std::string_view value);

    std::string_view GetText() const { return text_; }
    // Hands the text over (the writer is left empty), for callers that keep the packet.
    std::string TakeText() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace lintara
