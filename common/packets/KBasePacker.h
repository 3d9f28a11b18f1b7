#pragma once
// Writers of the key-value packet: a flat list of named byte-string fields. The packet text
// writer (KStrPacker) and the HTTP form writer of the service client both derive from this
// base, so code that fills a request does not care where the fields go.

#include <initializer_list>
#include <map>
#include <string>

namespace lintara {

// One (name, value) pair of AddFields; a null name or a null value ends the list.
struct FieldPair {
    const char* name;
    const char* value;
};

class KBasePacker {
public:
    virtual ~KBasePacker() = default;

    // Adds one field. length 0 means "the value's zero-terminated length, no length part".
    // copy tells form writers whether the value must be copied; packet text always copies.
    // Returns 0 on success.
    virtual int AddField(const char* name, const char* value, int length, int copy) = 0;

    // Adds base name + the base name's counter (name0, name1, ...). Returns 0, or 1 when
    // AddField failed (the counter then stays where it was).
    int AddSameField(const char* baseName, const char* value, int length);

    // Adds each pair with length 0 until the first null name or null value. Returns 0.
    int AddFields(std::initializer_list<FieldPair> pairs);
    int AddFields(const FieldPair* pairs);

private:
    std::map<std::string, int> sameFieldCounters_;
};

}  // namespace lintara
