#pragma once
// The crash report. A fatal signal (segmentation fault, bus error, illegal instruction,
// arithmetic fault, abort) writes the faulting thread's stack into a new file named by the
// local time, "%04d-%02d-%02d_%02d_%02d_%02d.txt", followed by "version:%s"; then the signal
// ends the process as it would have. Only async-signal-safe calls run in the handler: the
// question to the user, the demangling and the upload happen at the next start.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::crash {

// Installs the handler; reports go into `folder` (absolute or relative to the working folder
// at install time). False when the folder cannot be used.
bool InstallCrashHandler(const std::filesystem::path& folder, std::string_view version);
void UninstallCrashHandler();

// "%04d-%02d-%02d_%02d_%02d_%02d.txt" of a local time.
std::string ReportFileName(const std::tm& local);
bool IsReportFileName(std::string_view name);

// Reports in the folder that have not been offered to the user yet, oldest first.
std::vector<std::filesystem::path> PendingCrashReports(const std::filesystem::path& folder);
// Remembers that the report was offered (whatever the answer), so it is asked about once.
void MarkCrashReportOffered(const std::filesystem::path& report);

// The report's stack text (without its version line) with C++ symbol names demangled, and
// the version it names.
struct CrashReport {
    std::string stack;
    std::string version;
};
CrashReport ReadCrashReport(const std::filesystem::path& report);

}  // namespace lintara::crash
