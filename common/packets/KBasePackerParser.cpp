/*
 * Holds the field table shared by every packet reader: Load empties it and hands the bytes to the
 * derived Parse, which fills it through Enter, and the lookup methods then read it. The same-field
 * counters live apart from the table and survive Load, so a caller walking name0, name1 again must
 * call ResetSameField first. SetField edits the table and CopyTo writes it out through any
 * KBasePacker.
 */
#include "common/packets/KBasePackerParser.h"

#include <climits>
#include <cstring>

namespace lintara {

int KBasePackerParser::Load(int length, const char* data) {
    if (!data) return LoadBytes("", 0);
    // Null data loads an empty buffer; a length of 0 reads up to the first zero byte, and a
    // negative length loads nothing.
    size_t n = length > 0 ? static_cast<size_t>(length) : (length == 0 ? std::strlen(data) : 0);
    return LoadBytes(data, n);
}

int KBasePackerParser::LoadBytes(const char* data, size_t length) {
    fields_.clear();
    // Packets are small; anything beyond INT_MAX is cut rather than wrapped negative.
    int n = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    return Parse(data, n);
}

int KBasePackerParser::GetField(const char* name, const char** value, int* length) const {
    // The std::less<> comparator lets a string_view search the table without building a
    // std::string.
    auto it = fields_.find(std::string_view(name));
    if (it == fields_.end()) return -2;
    // The pointer comes from the stored std::string, so it is zero-terminated, and it stays valid
    // only while that entry is neither replaced nor cleared.
    if (value) *value = it->second.c_str();
    if (length) *length = static_cast<int>(it->second.size());
    return 0;
}

int KBasePackerParser::GetFields(std::initializer_list<FieldQuery> queries) const {
    int found = 0;
    for (const FieldQuery& q : queries) {
        if (!q.name || !q.value) break;
        // Only found fields are counted; a missing field leaves its out pointer untouched, so
        // callers should preset it.
        if (GetField(q.name, q.value, nullptr) == 0) ++found;
    }
    return found;
}

void KBasePackerParser::ResetSameField(const char* baseName) { sameFieldCounters_[baseName] = 0; }

int KBasePackerParser::GetSameField(const char* baseName, const char** value, int* length) {
    auto it = sameFieldCounters_.find(baseName);
    // With the counter of "item" at 2, item2 is looked up; when found the counter becomes 3,
    // otherwise it stays at 2.
    int counter = it == sameFieldCounters_.end() ? 0 : it->second;
    std::string numbered = std::string(baseName) + std::to_string(counter);
    if (GetField(numbered.c_str(), value, length) != 0) return 1;
    sameFieldCounters_[baseName] = counter + 1;
    return 0;
}

int KBasePackerParser::GetSameFields(std::initializer_list<FieldQuery> queries) {
    int found = 0;
    for (const FieldQuery& q : queries) {
        if (!q.name || !q.value) break;
        if (GetSameField(q.name, q.value, nullptr) == 0) ++found;
    }
    return found;
}

int KBasePackerParser::SetField(const char* name, const char* value, int length) {
    auto it = fields_.find(std::string_view(name));
    if (it != fields_.end()) {
        // An existing field takes the zero-terminated text and ignores length, so a null value
        // empties it.
        it->second = value ? value : "";
        return 0;
    }
    // A new field with a positive length copies exactly that many bytes, zero bytes included.
    size_t n = length > 0 ? static_cast<size_t>(length) : (value ? std::strlen(value) : 0);
    fields_.emplace(name, std::string(value ? value : "", n));
    return 0;
}

void KBasePackerParser::CopyTo(KBasePacker& writer) const {
    // Each value goes out with its exact size, so a KStrPacker writes a length part for every
    // non-empty value and bytes such as ";" survive.
    for (const auto& [name, value] : fields_)
        writer.AddField(name.c_str(), value.c_str(), static_cast<int>(value.size()), 1);
}

std::optional<std::string_view> KBasePackerParser::Field(std::string_view name) const {
    auto it = fields_.find(name);
    if (it == fields_.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::string KBasePackerParser::FieldOr(std::string_view name, std::string_view fallback) const {
    auto v = Field(name);
    // A missing field gives the fallback; a field that is present but empty gives an empty string.
    return std::string(v ? *v : fallback);
}

void KBasePackerParser::Enter(std::string_view name, std::string_view value) {
    // The last occurrence of a name wins.
    fields_.insert_or_assign(std::string(name), std::string(value));
}

}  // namespace lintara
