/*
 * Builds numbered repeats of a base name and lists of plain pairs on top of the derived writer's
 * AddField, which does the actual writing.
 */
#include "common/packets/KBasePacker.h"

#include <cstdio>
#include <cstring>

namespace lintara {

int KBasePacker::AddSameField(const char* baseName, const char* value, int length) {
    auto it = sameFieldCounters_.find(baseName);
    // A base name seen for the first time starts at 0, so three calls with "link" write link0,
    // link1 and link2; the counter belongs to this writer and moves on only after AddField returns
    // 0.
    int counter = it == sameFieldCounters_.end() ? 0 : it->second;
    std::string numbered = std::string(baseName) + std::to_string(counter);
    // A zero length becomes the strlen here, so any non-empty value reaches AddField with an
    // explicit length and a KStrPacker writes its length part.
    if (length == 0) length = static_cast<int>(std::strlen(value));
    int rc = AddField(numbered.c_str(), value, length, 1);
    if (rc != 0) {
        std::printf("KBasePacker::AddSameField error %d\n", 1);
        std::printf("KBasePacker::AddField error %d\n", 1);
        return 1;
    }
    sameFieldCounters_[baseName] = counter + 1;
    return 0;
}

int KBasePacker::AddFields(std::initializer_list<FieldPair> pairs) {
    for (const FieldPair& p : pairs) {
        // Stops at the first pair with a null name or value; complete pairs after it are not
        // written.
        if (!p.name || !p.value) break;
        AddField(p.name, p.value, 0, 1);
    }
    return 0;
}

int KBasePacker::AddFields(const FieldPair* pairs) {
    for (; pairs && pairs->name && pairs->value; ++pairs) AddField(pairs->name, pairs->value, 0, 1);
    return 0;
}

}  // namespace lintara
