/*
 * Catches five fatal signals, writes the faulting stack into a report file named by the time, and
 * then lets the signal end the process. The handler uses only raw system calls and state prepared
 * at install time. Install makes the folder absolute, cuts the version, captures the UTC offset
 * and loads the unwinder. At the next start, PendingCrashReports lists reports not yet offered,
 * MarkCrashReportOffered records them, and ReadCrashReport turns one back into demangled text and
 * its version.
 */
#include "platform/crash/CrashHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace lintara::crash {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxFrames = 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// A dot-file name that can never match IsReportFileName, so the list itself is never taken for a
// report.
constexpr char kOfferedList[] = ".crash_offered";

// Everything the handler needs, prepared at install time.
char g_folder[4096];
char g_version[64];
long g_utcOffset = 0;  // seconds east of UTC when the handler was installed
bool g_installed = false;
// Static, so frame addresses need no room on the small alternate stack and no allocation in the
// handler.
void* g_frames[kMaxFrames];
// An own stack, so a stack overflow can still be reported.
alignas(16) char g_altStack[64 * 1024];

// Repeats write because it may take only part of the buffer; a failed or zero-length write ends
// the attempt instead of looping.
void WriteAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void WriteText(int fd, const char* s) { WriteAll(fd, s, std::strlen(s)); }

// Unsigned number into buf with at least `width` digits (zero padded), in the given base.
size_t FormatNumber(char* buf, unsigned long long v, unsigned base, size_t width) {
    char tmp[32];
    size_t n = 0;
    // Digits come out least significant first into tmp and are reversed into buf: v=5, base 10,
    // width 2 gives tmp "50" and buf "05". No terminator is written; the caller advances by the
    // returned count.
    do {
        unsigned d = static_cast<unsigned>(v % base);
        tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        v /= base;
    } while (v && n < sizeof tmp);
    while (n < width && n < sizeof tmp) tmp[n++] = '0';
    for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    return n;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian), without the C library.
void CivilFromDays(long long z, int* y, unsigned* m, unsigned* d) {
    // For day 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1, month
    // 1 and year 1969+1; an era is 146097 days, one 400-year Gregorian cycle.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (*m <= 2));
}

void OnFatalSignal(int sig) {
    // Name the file by the local time.
    long long t = static_cast<long long>(time(nullptr)) + g_utcOffset;
    // Division truncates toward zero, so t=-1 first gives days 0 and secs -1, corrected to day -1
    // at second 86399.
    long long days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    char name[64];
    size_t n = 0;
    n += FormatNumber(name + n, static_cast<unsigned long long>(year), 10, 4);
    name[n++] = '-';
    n += FormatNumber(name + n, month, 10, 2);
    name[n++] = '-';
    n += FormatNumber(name + n, day, 10, 2);
    name[n++] = '_';
    n += FormatNumber(name + n, static_cast<unsigned long long>(secs / 3600), 10, 2);
    name[n++] = '_';
    n += FormatNumber(name + n, static_cast<unsigned long long>(secs / 60 % 60), 10, 2);
    name[n++] = '_';
    n += FormatNumber(name + n, static_cast<unsigned long long>(secs % 60), 10, 2);
    std::memcpy(name + n, ".txt", 5);

    // Install keeps the folder under 4096 characters, so folder, slash and a name under 64 bytes
    // fit.
    char path[4200];
    size_t folderLength = std::strlen(g_folder);
    std::memcpy(path, g_folder, folderLength);
    path[folderLength] = '/';
    std::memcpy(path + folderLength + 1, name, std::strlen(name) + 1);

    // Opened for appending with owner-only permissions: two crashes within one second add to the
    // same file instead of replacing it.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        int frames = backtrace(g_frames, kMaxFrames);
        for (int i = 0; i < frames; ++i) {
            char address[32];
            size_t a = FormatNumber(address, reinterpret_cast<uintptr_t>(g_frames[i]), 16, 8);
            address[a++] = ':';
            address[a++] = ' ';
            WriteAll(fd, address, a);
            backtrace_symbols_fd(&g_frames[i], 1, fd);  // "module(symbol+offset) [address]\n"
        }
        WriteText(fd, "version:");
        WriteText(fd, g_version);
        WriteText(fd, "\r\n");
        close(fd);
    }
    // Let the signal do what it would have done without us.
    signal(sig, SIG_DFL);
    // With the default action restored, the re-raised signal ends the process as an unhandled one
    // would.
    raise(sig);
}

// A missing list file leaves the stream failed and the set empty, so every report counts as
// pending.
std::set<std::string> OfferedNames(const fs::path& folder) {
    std::set<std::string> names;
    std::ifstream in(folder / kOfferedList);
    std::string line;
    while (std::getline(in, line)) names.insert(line);
    return names;
}

// Status 0 means success; anything else, such as a plain C name like main, returns the text
// unchanged. The buffer __cxa_demangle allocates is released with free.
std::string Demangle(const std::string& symbol) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                    &std::free);
    return status == 0 && out ? std::string(out.get()) : symbol;
}

}  // namespace

bool InstallCrashHandler(const fs::path& folder, std::string_view version) {
    std::error_code ec;
    // Made absolute now, so a later change of working folder does not move the reports.
    fs::path absolute = fs::absolute(folder, ec);
    if (ec || !fs::is_directory(absolute, ec)) return false;
    std::string text = absolute.string();
    if (text.size() >= sizeof g_folder) return false;
    std::memcpy(g_folder, text.c_str(), text.size() + 1);
    size_t v = std::min(version.size(), sizeof g_version - 1);
    std::memcpy(g_version, version.data(), v);
    g_version[v] = '\0';

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The offset in effect now; the handler adds this fixed value because it cannot call
    // localtime.
    g_utcOffset = local.tm_gmtoff;
    // The first backtrace loads the unwinder, which must not happen inside the handler.
    backtrace(g_frames, 1);

    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    sigaltstack(&alt, nullptr);
    struct sigaction sa{};
    sa.sa_handler = &OnFatalSignal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    g_installed = true;
    return true;
}

void UninstallCrashHandler() {
    if (!g_installed) return;
    for (int sig : kSignals) signal(sig, SIG_DFL);
    g_installed = false;
}

std::string ReportFileName(const std::tm& local) {
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d_%02d_%02d_%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

bool IsReportFileName(std::string_view name) {
    constexpr std::string_view form = "dddd-dd-dd_dd_dd_dd.txt";
    if (name.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        // A 'd' in the pattern takes any digit, and every other character must match exactly, so
        // digits are not checked as real month or hour values.
        if (form[i] == 'd' ? !(name[i] >= '0' && name[i] <= '9') : name[i] != form[i]) return false;
    }
    return true;
}

std::vector<fs::path> PendingCrashReports(const fs::path& folder) {
    std::set<std::string> offered = OfferedNames(folder);
    std::vector<fs::path> pending;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && IsReportFileName(name) && !offered.count(name))
            pending.push_back(entry.path());
    }
    // The names' fields are zero padded from year down to second, so sorting the paths puts the
    // reports oldest first.
    std::sort(pending.begin(), pending.end());
    return pending;
}

void MarkCrashReportOffered(const fs::path& report) {
    // Appends one name per line to the list in the report's own folder; a name stored twice is
    // folded by the set in OfferedNames.
    std::ofstream out(report.parent_path() / kOfferedList, std::ios::app);
    out << report.filename().string() << "\n";
}

CrashReport ReadCrashReport(const fs::path& report) {
    CrashReport r;
    std::ifstream in(report, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A version line is taken out of the stack text; if several appear, the last one wins.
        if (line.rfind("version:", 0) == 0) {
            r.version = line.substr(8);
            continue;
        }
        // "module(symbol+0x1f) [0x...]": the symbol part is demangled.
        size_t open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1)
            line = line.substr(0, open + 1) + Demangle(line.substr(open + 1, plus - open - 1)) + line.substr(plus);
        r.stack += line + "\r\n";
    }
    return r;
}

}  // namespace lintara::crash
