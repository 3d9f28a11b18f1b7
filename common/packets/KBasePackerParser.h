#pragma once
// Readers of the key-value packet. A reader owns copies of every name and value; pointers
// handed out stay valid until the next Load or the reader's end. Readers never read past the
// data they were given.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/packets/KBasePacker.h"

namespace lintara {

// One (name, out value) pair of GetFields/GetSameFields; a null name or null out ends the list.
struct FieldQuery {
    const char* name;
    const char** value;
};

class KBasePackerParser {
public:
    virtual ~KBasePackerParser() = default;

    // Empties the field table (same-field counters are kept) and parses the data. length 0
    // means the data is zero-terminated. Returns Parse's result: 0 on success.
    int Load(int length, const char* data);
    int Load(std::string_view data) { return LoadBytes(data.data(), data.size()); }

    // 0 and the value (zero-terminated) when the field exists, -2 otherwise.
    virtual int GetField(const char* name, const char** value, int* length) const;
    int GetFields(std::initializer_list<FieldQuery> queries) const;

    void ResetSameField(const char* baseName);
    // Looks up base name + counter; 0 and counter + 1 when found, 1 when not.
    int GetSameField(const char* baseName, const char** value, int* length);
    int GetSameFields(std::initializer_list<FieldQuery> queries);

    // Replaces an existing field's value by the zero-terminated text, or adds the field with
    // the given length (zero-terminated length when 0).
    int SetField(const char* name, const char* value, int length);

    // Writes every field, in ascending byte order of the names, through the writer's AddField.
    void CopyTo(KBasePacker& writer) const;

    // Convenience views for modern callers.
    std::optional<std::string_view> Field(std::string_view name) const;
    std::string FieldOr(std::string_view name, std::string_view fallback = {}) const;
    bool Has(std::string_view name) const { return fields_.count(std::string(name)) != 0; }
    const std::map<std::string, std::string, std::less<>>& Fields() const { return fields_; }

protected:
    virtual int Parse(const char* data, int length) = 0;
    void Enter(std::string_view name, std::string_view value);

private:
    int LoadBytes(const char* data, size_t length);

    std::map<std::string, std::string, std::less<>> fields_;
    std::map<std::string, int> sameFieldCounters_;
};

}  // namespace lintara
