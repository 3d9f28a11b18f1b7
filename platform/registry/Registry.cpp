/*
 * Keeps each registry root as a tab-separated text file that is loaded whole into a map of keys,
 * changed in memory and written back whole. Readers take a shared flock on the root's lock file
 * and parse the file again on every call, so no content is kept between calls. Writers go through
 * Modify, which holds an exclusive flock across the load, the change and the atomic save. Key
 * paths pass NormalizeKey before any lookup, lookups of keys and value names use AsciiLower, and
 * the first-written spelling is what gets written out. ReadTargets and WriteTarget map HKCR
 * requests onto Software\Classes in one or both root files.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "common/posix/UniqueFd.h"
#include "common/text/TextUtil.h"
#include "platform/home/ProgramHome.h"

namespace lintara::registry {

namespace detail {

// One key of a root file. The map is keyed by the lower-case name, so writing "Name" after "name"
// replaces the value and its stored spelling.
struct KeyEntry {
    std::string path;  // as first written
    std::map<std::string, std::pair<std::string, Value>> values;  // lower-case name -> (name, value)
};

// One root's keys, by lower-case path.
struct RootFile {
    std::map<std::string, KeyEntry> keys;
};

}  // namespace detail

namespace {

using detail::KeyEntry;
using detail::RootFile;
namespace fs = std::filesystem;

// The prefix that HKCR keys are placed under in the HKCU and HKLM files.
constexpr char kClassesKey[] = "Software\\Classes";

// "\\a\\b\\" -> "a\\b": callers may write leading, trailing or doubled separators.
std::string NormalizeKey(std::string_view key) {
    std::string out;
    for (char c : key) {
        // "/" is accepted as a separator too, so "a/b" and "a\\b" name the same key.
        if (c == '/') c = '\\';
        // A separator is dropped when it would start the path or follow another one, e.g.
        // "\\\\a\\\\b" gives "a\\b".
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Field text in the file: every byte below 0x20, "%" and the tab are written as %XX.
std::string Escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        // A tab (0x09) becomes "%09", so field text can never split a line into extra fields.
        if (c < 0x20 || c == '%' || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // "%" needs two more characters to be read as an escape; "%G1" or a "%" near the end is
        // kept as it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                return -1;
            };
            int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // A trailing tab yields a final empty part, e.g. "K\tx\t" splits into three parts, which
        // Parse then rejects.
        parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return parts;
        start = tab + 1;
    }
}

KeyEntry& EnsureKey(RootFile& file, const std::string& key) {
    // Every ancestor exists as a key of its own, as the system's keys do.
    size_t pos = 0;
    KeyEntry* entry = nullptr;
    // For "a\\b\\c" this adds "a", "a\\b" and "a\\b\\c" in turn. A key that already exists keeps
    // its first spelling.
    for (;;) {
        size_t sep = key.find('\\', pos);
        std::string prefix = key.substr(0, sep);
        auto [it, added] = file.keys.try_emplace(text::AsciiLower(prefix));
        if (added) it->second.path = prefix;
        entry = &it->second;
        if (sep == std::string::npos) return *entry;
        pos = sep + 1;
    }
}

// Lines: "K<TAB>path" for a key, "S<TAB>path<TAB>name<TAB>text" and "D<TAB>path<TAB>name<TAB>n"
// for values. Lines that do not read are skipped, so a damaged line costs only itself.
RootFile Parse(std::istream& in) {
    RootFile file;
    std::string line;
    while (std::getline(in, line)) {
        auto parts = SplitTabs(line);
        // The tag must be a single character and a key path must follow it, otherwise the line is
        // skipped.
        if (parts.size() < 2 || parts[0].size() != 1) continue;
        std::string key = NormalizeKey(Unescape(parts[1]));
        if (key.empty()) continue;
        // A K line with extra fields is skipped, like any line that does not read.
        if (parts[0] == "K" && parts.size() == 2) {
            EnsureKey(file, key);
        } else if ((parts[0] == "S" || parts[0] == "D") && parts.size() == 4) {
            Value v;
            if (parts[0] == "S") {
                v.text = Unescape(parts[3]);
            } else {
                auto n = text::ParseUint64(parts[3]);
                // A number that does not parse or does not fit in 32 bits drops only this value
                // line.
                if (!n || *n > UINT32_MAX) continue;
                v.type = Value::Type::kDword;
                v.dword = static_cast<uint32_t>(*n);
            }
            std::string name = Unescape(parts[2]);
            // A later line for the same name replaces an earlier one, and the value's key is
            // created along with its ancestors.
            EnsureKey(file, key).values[text::AsciiLower(name)] = {name, v};
        }
    }
    return file;
}

std::string Serialize(const RootFile& file) {
    std::string out;
    // The map orders keys by lower-case path, so an ancestor is written before its children, e.g.
    // "a" before "a\\b".
    for (const auto& [lower, entry] : file.keys) {
        std::string path = Escape(entry.path);
        out += "K\t" + path + "\n";
        for (const auto& [lowerName, named] : entry.values) {
            const auto& [name, v] = named;
            // A string value's text is escaped. A dword is written in decimal, which Parse reads
            // back with ParseUint64.
            if (v.type == Value::Type::kString)
                out += "S\t" + path + "\t" + Escape(name) + "\t" + Escape(v.text) + "\n";
            else
                out += "D\t" + path + "\t" + Escape(name) + "\t" + std::to_string(v.dword) + "\n";
        }
    }
    return out;
}

// An flock on "<file>.lock" for as long as it lives.
class FileLock {
public:
    FileLock(const fs::path& lockPath, bool exclusive)
        : fd_(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        // flock waits until the lock is granted, so a reader blocks while a writer holds the
        // exclusive lock. The lock ends when fd_ is closed.
        if (fd_.Valid()) ::flock(fd_.Get(), exclusive ? LOCK_EX : LOCK_SH);
    }
    bool Ok() const { return fd_.Valid(); }

private:
    posix::UniqueFd fd_;
};

RootFile Load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file reads as an empty root.
    if (!in) return {};
    return Parse(in);
}

bool SaveAtomically(const fs::path& path, const std::string& content) {
    fs::path tmp = path;
    tmp += ".tmp";
    // The temporary file sits beside the target so that rename replaces the target in one step.
    posix::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return false;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd.Get(), content.data() + done, content.size() - done);
        if (n < 0) {
            // A write interrupted by a signal is retried. A short write continues from where it
            // stopped.
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Data is synced and the descriptor closed before the rename, so the old file is replaced only
    // by complete content.
    if (done == content.size() && ::fsync(fd.Get()) == 0 && fd.Close() &&
        ::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    // errno from the step that failed is kept across the unlink, so the caller sees that cause.
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
}

const KeyEntry* FindKey(const RootFile& file, const std::string& key) {
    auto it = file.keys.find(text::AsciiLower(key));
    return it == file.keys.end() ? nullptr : &it->second;
}

std::string Join(const char* prefix, const std::string& key) {
    // An empty key maps to the prefix itself, e.g. HKCR with "" gives "Software\\Classes".
    return key.empty() ? std::string(prefix) : std::string(prefix) + "\\" + key;
}

}  // namespace

Registry::Registry(fs::path dir) : dir_(std::move(dir)) {}

Registry Registry::Default() { return Registry(home::ProgramHome() / "registry"); }

std::vector<Registry::Target> Registry::ReadTargets(Root root, std::string_view key) const {
    std::string k = NormalizeKey(key);
    switch (root) {
        case Root::kLocalMachine: return {{"HKLM", k}};
        case Root::kCurrentUser: return {{"HKCU", k}};
        case Root::kClassesRoot: break;
    }
    // HKCU comes first, so a per-user class key shadows the machine-wide one in every read.
    return {{"HKCU", Join(kClassesKey, k)}, {"HKLM", Join(kClassesKey, k)}};
}

Registry::Target Registry::WriteTarget(Root root, std::string_view key) const {
    std::string k = NormalizeKey(key);
    switch (root) {
        case Root::kLocalMachine: return {"HKLM", k};
        case Root::kCurrentUser: return {"HKCU", k};
        case Root::kClassesRoot: break;
    }
    // Only this flag decides which file an HKCR write reaches. Reads still look at both files.
    return {classesPerUser_ ? "HKCU" : "HKLM", Join(kClassesKey, k)};
}

bool Registry::Modify(const Target& target, const std::function<bool(RootFile&)>& change) {
    if (target.key.empty()) {
        errno = EINVAL;  // the roots themselves are not written
        return false;
    }
    std::error_code ec;
    fs::create_directories(dir_, ec);
    ::chmod(dir_.c_str(), 0700);
    fs::path file = dir_ / (target.file + ".reg");
    FileLock lock(dir_ / (target.file + ".lock"), true);
    if (!lock.Ok()) return false;
    RootFile content = Load(file);
    // When the change reports nothing to do, the file is not rewritten and false is returned. The
    // delete methods rely on this.
    if (!change(content)) return false;
    return SaveAtomically(file, Serialize(content));
}

std::optional<Value> Registry::Find(const Target& target, std::string_view name) const {
    // The shared lock keeps a writer from renaming a new file in while this one is being read.
    FileLock lock(dir_ / (target.file + ".lock"), false);
    RootFile content = Load(dir_ / (target.file + ".reg"));
    const KeyEntry* entry = FindKey(content, target.key);
    if (!entry) return std::nullopt;
    auto it = entry->values.find(text::AsciiLower(name));
    if (it == entry->values.end()) return std::nullopt;
    return it->second.second;
}

bool Registry::KeyExists(Root root, std::string_view key) const {
    for (const Target& t : ReadTargets(root, key)) {
        // An empty key names the root itself, which always exists even when its file is missing.
        if (t.key.empty()) return true;
        FileLock lock(dir_ / (t.file + ".lock"), false);
        if (FindKey(Load(dir_ / (t.file + ".reg")), t.key)) return true;
    }
    return false;
}

std::optional<Value> Registry::GetValue(Root root, std::string_view key, std::string_view name) const {
    // The first target that holds the name wins, even if its type is not the one the caller wants.
    // GetString and GetDword then return nothing rather than looking further.
    for (const Target& t : ReadTargets(root, key))
        if (auto v = Find(t, name)) return v;
    return std::nullopt;
}

std::optional<std::string> Registry::GetString(Root root, std::string_view key,
                                               std::string_view name) const {
    auto v = GetValue(root, key, name);
    if (!v || v->type != Value::Type::kString) return std::nullopt;
    return v->text;
}

std::optional<uint32_t> Registry::GetDword(Root root, std::string_view key,
                                           std::string_view name) const {
    auto v = GetValue(root, key, name);
    if (!v || v->type != Value::Type::kDword) return std::nullopt;
    return v->dword;
}

std::vector<std::string> Registry::SubKeys(Root root, std::string_view key) const {
    std::map<std::string, std::string> found;  // lower -> name, merged over the views
    for (const Target& t : ReadTargets(root, key)) {
        FileLock lock(dir_ / (t.file + ".lock"), false);
        RootFile content = Load(dir_ / (t.file + ".reg"));
        // With an empty key, every top-level key of the file counts as a child.
        std::string prefix = t.key.empty() ? "" : text::AsciiLower(t.key) + "\\";
        for (const auto& [lower, entry] : content.keys) {
            if (lower.compare(0, prefix.size(), prefix) != 0) continue;
            std::string rest = entry.path.substr(prefix.size());
            // Only direct children count: for "a", "a\\B" yields "B", while "a\\B\\c" is skipped.
            if (rest.empty() || rest.find('\\') != std::string::npos) continue;
            // The first spelling seen is kept, so the HKCU spelling wins over the HKLM one for
            // HKCR. The result is sorted by lower-case name.
            found.try_emplace(text::AsciiLower(rest), rest);
        }
    }
    std::vector<std::string> out;
    for (auto& [lower, name] : found) out.push_back(name);
    return out;
}

std::vector<std::string> Registry::ValueNames(Root root, std::string_view key) const {
    std::map<std::string, std::string> found;
    for (const Target& t : ReadTargets(root, key)) {
        FileLock lock(dir_ / (t.file + ".lock"), false);
        RootFile content = Load(dir_ / (t.file + ".reg"));
        if (const KeyEntry* entry = FindKey(content, t.key))
            for (const auto& [lower, named] : entry->values) found.try_emplace(lower, named.first);
    }
    std::vector<std::string> out;
    for (auto& [lower, name] : found) out.push_back(name);
    return out;
}

bool Registry::CreateKey(Root root, std::string_view key) {
    Target t = WriteTarget(root, key);
    return Modify(t, [&](RootFile& f) {
        EnsureKey(f, t.key);
        return true;
    });
}

bool Registry::SetString(Root root, std::string_view key, std::string_view name,
                         std::string_view textValue) {
    Target t = WriteTarget(root, key);
    Value v;
    v.text = std::string(textValue);
    return Modify(t, [&](RootFile& f) {
        // Setting an existing name replaces both its spelling and its value, and may change the
        // value's type.
        EnsureKey(f, t.key).values[text::AsciiLower(name)] = {std::string(name), v};
        return true;
    });
}

bool Registry::SetDword(Root root, std::string_view key, std::string_view name, uint32_t value) {
    Target t = WriteTarget(root, key);
    Value v;
    v.type = Value::Type::kDword;
    v.dword = value;
    return Modify(t, [&](RootFile& f) {
        EnsureKey(f, t.key).values[text::AsciiLower(name)] = {std::string(name), v};
        return true;
    });
}

bool Registry::DeleteKey(Root root, std::string_view key) {
    bool removed = false;
    // Through HKCR a key is removed from both views, so it does not reappear from the other.
    std::vector<Target> targets =
        root == Root::kClassesRoot ? ReadTargets(root, key) : std::vector<Target>{WriteTarget(root, key)};
    for (const Target& t : targets) {
        // Only a change that reached the file counts as removed.
        bool saved = Modify(t, [&](RootFile& f) {
            std::string lower = text::AsciiLower(t.key);
            // The separator in the prefix keeps a sibling such as "ab" from being removed along
            // with "a".
            std::string prefix = lower + "\\";
            bool any = false;
            for (auto it = f.keys.begin(); it != f.keys.end();) {
                if (it->first == lower || it->first.compare(0, prefix.size(), prefix) == 0) {
                    it = f.keys.erase(it);
                    any = true;
                } else {
                    ++it;
                }
            }
            return any;
        });
        // For HKCR, a removal from either file makes the result true.
        removed = saved || removed;
    }
    return removed;
}

bool Registry::DeleteValue(Root root, std::string_view key, std::string_view name) {
    bool removed = false;
    std::vector<Target> targets =
        root == Root::kClassesRoot ? ReadTargets(root, key) : std::vector<Target>{WriteTarget(root, key)};
    for (const Target& t : targets) {
        bool saved = Modify(t, [&](RootFile& f) {
            auto it = f.keys.find(text::AsciiLower(t.key));
            // A missing key or missing value returns false, which leaves the file unwritten.
            return it != f.keys.end() && it->second.values.erase(text::AsciiLower(name)) != 0;
        });
        removed = saved || removed;
    }
    return removed;
}

}  // namespace lintara::registry
