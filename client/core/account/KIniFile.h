#pragma once
// One INI document (SimpleIni, case-insensitive 8-bit) and the path it was loaded from.
// Files are written as "key=value" lines without blanks around "=" and with CR LF line ends:
// other code scans user.cfg as raw text for "UserName=" and "id=", so that form is a contract.
//
// Every operation takes the document's own lock, so a session thread and the interface
// thread may read and set values of the same document at the same time. Values are returned
// as copies for that reason.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lintara::account {

class KIniFile {
public:
    KIniFile();
    ~KIniFile();
    KIniFile(const KIniFile&) = delete;
    KIniFile& operator=(const KIniFile&) = delete;

    // Loads the file and remembers its path for Save. A missing or unreadable file gives an
    // empty document (and false); the path is remembered either way.
    bool Load(const std::filesystem::path& path);
    // Empties the document and forgets nothing else.
    void Reset();

    // The value, or none when the key is absent. Section and key ignore case.
    std::optional<std::string> GetValue(std::string_view section, std::string_view key) const;
    // Absent or empty: none ("not set" for every key of both files).
    std::optional<std::string> GetSetValue(std::string_view section, std::string_view key) const;
    // Replaces an existing value or adds the key. A line break would end the value's line and
    // start a new key in the file, so a value is cut at its first CR or LF.
    void SetValue(std::string_view section, std::string_view key, std::string_view value);

    // Writes the whole document to the remembered path: into a temporary file beside it that
    // then replaces the old file, so a failed write never leaves a truncated file behind. An
    // existing file keeps its mode; a new one gets SetNewFileMode's, by default 0600 because
    // an account file holds a password. Returns false when nothing could be written.
    bool Save() const;
    // The exact bytes Save writes.
    std::string Text() const;

    const std::filesystem::path& Path() const { return path_; }
    void SetNewFileMode(mode_t mode) { newFileMode_ = mode; }

private:
    struct Document;
    mutable std::mutex mutex_;
    std::unique_ptr<Document> doc_;
    std::filesystem::path path_;
    mode_t newFileMode_ = 0600;
};

}  // namespace lintara::account
