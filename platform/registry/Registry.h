#pragma once
// The registry: keys below three roots, each key holding named string and 32-bit values (the
// empty name is the key's default value). Key paths use "\" between names and, as on the
// system whose conventions the callers keep, compare without regard to case.
//
// Each root is one text file under <program home>/registry/ (mode 0600), rewritten whole into
// a temporary file and renamed over the old one, under an flock so that two processes never
// lose each other's changes. HKCR is a view: reads look at HKCU\Software\Classes first, then
// HKLM\Software\Classes; writes go to HKLM\Software\Classes unless the per-user redirect is on
// (registration for the current user only), which sends them to HKCU\Software\Classes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::registry {

namespace detail {
struct RootFile;
}

enum class Root { kLocalMachine, kCurrentUser, kClassesRoot };

struct Value {
    enum class Type { kString, kDword };
    Type type = Type::kString;
    std::string text;   // kString
    uint32_t dword = 0; // kDword
};

class Registry {
public:
    // The registry kept in dir (created on first write). The default is <program home>/registry.
    explicit Registry(std::filesystem::path dir);
    static Registry Default();

    void SetClassesRootPerUser(bool perUser) { classesPerUser_ = perUser; }

    bool KeyExists(Root root, std::string_view key) const;
    std::optional<Value> GetValue(Root root, std::string_view key, std::string_view name) const;
    // Nothing when the value is missing or of the other type.
    std::optional<std::string> GetString(Root root, std::string_view key, std::string_view name) const;
    std::optional<uint32_t> GetDword(Root root, std::string_view key, std::string_view name) const;
    std::vector<std::string> SubKeys(Root root, std::string_view key) const;  // direct children
    std::vector<std::string> ValueNames(Root root, std::string_view key) const;

    // Writers create missing keys along the path and return false (errno set) when the file
    // cannot be written; the old file then stays as it was.
    bool CreateKey(Root root, std::string_view key);
    bool SetString(Root root, std::string_view key, std::string_view name, std::string_view text);
    bool SetDword(Root root, std::string_view key, std::string_view name, uint32_t value);
    // Removes the key with all its sub-keys. True when something was removed.
    bool DeleteKey(Root root, std::string_view key);
    bool DeleteValue(Root root, std::string_view key, std::string_view name);

private:
    // A key inside one root file ("HKLM" or "HKCU").
    struct Target {
        std::string file;
        std::string key;
    };
    std::vector<Target> ReadTargets(Root root, std::string_view key) const;
    Target WriteTarget(Root root, std::string_view key) const;
    bool Modify(const Target& target, const std::function<bool(detail::RootFile&)>& change);
    std::optional<Value> Find(const Target& target, std::string_view name) const;

    std::filesystem::path dir_;
    bool classesPerUser_ = false;
};

}  // namespace lintara::registry
