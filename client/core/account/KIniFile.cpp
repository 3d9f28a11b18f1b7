#include "client/core/account/KIniFile.h"

// 8-bit text only: no wide-character converter is wanted (or installed).
#define SI_NO_CONVERSION
// The template bodies are compiled here, in the one file that uses the library.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix/UniqueFd.h"

namespace lintara::account {
namespace {

using Ini = CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>>;

// SimpleIni ends lines with "\n" outside Windows; the files' line form is CR LF. Values
// never hold a line break (SetValue cuts them), so every "\n" written is a line end.
class CrLfWriter : public Ini::OutputWriter {
public:
    explicit CrLfWriter(std::string& out) : out_(out) {}
    void Write(const char* buf) override {
        for (; *buf; ++buf) {
            if (*buf == '\n') out_ += '\r';
            out_ += *buf;
        }
    }

private:
    std::string& out_;
};

std::string CutAtLineBreak(std::string_view value) {
    return std::string(value.substr(0, value.find_first_of("\r\n")));
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Plain reads instead of a stream: a folder or an unreadable file must give "no file", and
// streams report some of those by throwing.
bool ReadWholeFile(const std::filesystem::path& path, std::string* bytes) {
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buf[8192];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes->append(buf, static_cast<size_t>(n));
    }
    if (!ok) bytes->clear();
    return ok;
}

}  // namespace

struct KIniFile::Document {
    // Single-line values, no blanks around "=", no byte-order mark: the plain form that the
    // raw scans of user.cfg expect.
    Ini ini{/*IsUtf8=*/false, /*MultiKey=*/false, /*MultiLine=*/false};
    Document() { ini.SetSpaces(false); }
};

KIniFile::KIniFile() : doc_(std::make_unique<Document>()) {}
KIniFile::~KIniFile() = default;

bool KIniFile::Load(const std::filesystem::path& path) {
    std::string bytes;
    const bool read = ReadWholeFile(path, &bytes);
    std::lock_guard lock(mutex_);
    path_ = path;
    doc_->ini.Reset();
    if (!read) return false;
    return doc_->ini.LoadData(bytes.data(), bytes.size()) >= 0;
}

void KIniFile::Reset() {
    std::lock_guard lock(mutex_);
    doc_->ini.Reset();
}

std::optional<std::string> KIniFile::GetValue(std::string_view section,
                                              std::string_view key) const {
    std::string s(section), k(key);
    std::lock_guard lock(mutex_);
    const char* value = doc_->ini.GetValue(s.c_str(), k.c_str(), nullptr);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> KIniFile::GetSetValue(std::string_view section,
                                                 std::string_view key) const {
    auto value = GetValue(section, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

void KIniFile::SetValue(std::string_view section, std::string_view key,
                        std::string_view value) {
    std::string s(section), k(key), v = CutAtLineBreak(value);
    std::lock_guard lock(mutex_);
    doc_->ini.SetValue(s.c_str(), k.c_str(), v.c_str(), nullptr, /*ForceReplace=*/true);
}

std::string KIniFile::Text() const {
    std::string out;
    CrLfWriter writer(out);
    std::lock_guard lock(mutex_);
    doc_->ini.Save(writer, /*AddSignature=*/false);
    return out;
}

bool KIniFile::Save() const {
    std::filesystem::path path;
    {
        std::lock_guard lock(mutex_);
        path = path_;
    }
    if (path.empty()) return false;
    std::string bytes = Text();

    // An existing file keeps its mode (user.cfg stays 0600 whoever saves it).
    mode_t mode = newFileMode_;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    // A unique temporary name, so two documents saving the same file never share one.
    std::string temp = path.string() + ".XXXXXX";
    posix::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return false;
    bool ok = ::fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace lintara::account
