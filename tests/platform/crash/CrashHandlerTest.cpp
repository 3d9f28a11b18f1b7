/*
 * Checks the crash handler by crashing forked children and reading the report each one leaves in a
 * temporary folder, then checks report file naming and report parsing on a hand-written file. Each
 * crash runs in a child so that the test process survives. The parent waits for the child, checks
 * the signal, lists pending reports, reads them and marks them offered.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/crash/CrashHandler.h"

namespace fs = std::filesystem;
using namespace lintara::crash;

namespace {

// Makes a fresh folder under the system temp directory and removes it with its contents on
// destruction; mkdtemp fills in the six X characters in place, which is why the pattern is held in
// a writable string.
struct TempFolder {
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "lintara-crash-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// The volatile store cannot be dropped, and noinline keeps it in a frame of its own, so passing
// null raises SIGSEGV here.
__attribute__((noinline)) void Crash(volatile int* where) { *where = 1; }

}  // namespace

TEST(CrashHandler, FatalSignalWritesTheStackAndVersionIntoAFileNamedByLocalTime) {
    struct Case {
        const char* name;
        int signal;
    } cases[] = {{"segmentation fault", SIGSEGV}, {"abort", SIGABRT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::time_t before = std::time(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit code 3 marks a failed install; the parent then sees a normal exit, and the
            // WIFSIGNALED assertion fails.
            if (!InstallCrashHandler(folder.path, "9.7")) _exit(3);
            if (c.signal == SIGSEGV)
                Crash(nullptr);
            else
                std::abort();
            // Reached only if neither crash ends the process.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);  // the process still ends by its signal

        auto reports = PendingCrashReports(folder.path);
        ASSERT_EQ(reports.size(), 1u);
        std::string name = reports[0].filename().string();
        EXPECT_TRUE(IsReportFileName(name)) << name;
        std::tm local{};
        localtime_r(&before, &local);
        // Only the first ten characters, the date part, are compared, since the seconds of the
        // crash need not match the time taken before the fork.
        EXPECT_EQ(name.substr(0, 10), ReportFileName(local).substr(0, 10));  // the local date

        std::ifstream in(reports[0]);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("version:9.7\r\n"), std::string::npos);
        CrashReport report = ReadCrashReport(reports[0]);
        EXPECT_EQ(report.version, "9.7");
        EXPECT_NE(report.stack.find(": "), std::string::npos);
        EXPECT_NE(report.stack.find("crash_handler_test"), std::string::npos);  // frames name the module

        // Once marked, the report is no longer listed as pending.
        MarkCrashReportOffered(reports[0]);
        EXPECT_TRUE(PendingCrashReports(folder.path).empty());  // asked about once
    }
}

TEST(CrashHandler, ReportNamesAndDemangledSymbols) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 3;
    t.tm_hour = 4;
    t.tm_min = 5;
    t.tm_sec = 6;
    // tm_year counts from 1900 and tm_mon from zero, so 126 and 11 give December 2026, and every
    // field is zero-padded to two digits.
    EXPECT_EQ(ReportFileName(t), "2026-12-03_04_05_06.txt");
    for (const char* bad : {"2026-12-03_04_05_06.log", "2026-12-03-04_05_06.txt", "x026-12-03_04_05_06.txt", ""})
        EXPECT_FALSE(IsReportFileName(bad)) << bad;

    TempFolder folder;
    fs::path file = folder.path / "2026-12-03_04_05_06.txt";
    std::ofstream(file) << "0000ABCD: ./kwardex(_ZN7lintara4Demo3RunEv+0x1f) [0xabcd]\nversion:1.2\r\n";
    CrashReport r = ReadCrashReport(file);
    EXPECT_EQ(r.stack, "0000ABCD: ./kwardex(lintara::Demo::Run()+0x1f) [0xabcd]\r\n");
    EXPECT_EQ(r.version, "1.2");
}
