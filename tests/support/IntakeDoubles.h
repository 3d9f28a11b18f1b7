#pragma once
// Test doubles for the intake's session and host, and a fixture that gives each test its own
// runtime folder and program home, a message-box recorder and a captured log.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/core/shell/WatchIntake.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/Reporter.h"

namespace lintara::shell::testing {

class FakeSession : public IntakeSession {
public:
    // One recorded call; packet stays empty for calls made through AddWatch.
    struct Posted {
        std::string packet;
        PipeWatchRecord record;
        PipeListItem item;
    };

    void Know(uint64_t hash) {
        std::lock_guard lock(mutex_);
        known_.insert(hash);
    }
    bool HasWatch(uint64_t hash) override {
        std::lock_guard lock(mutex_);
        return known_.count(hash) != 0;
    }
    void AddWatch(const PipeWatchRecord& record, const PipeListItem& item) override {
        std::lock_guard lock(mutex_);
        added_.push_back({"", record, item});
    }
    void QueuePathPoster(std::unique_ptr<KStrPacker> packet, PipeWatchRecord record,
                         PipeListItem item) override {
        std::lock_guard lock(mutex_);
        // Like the real session once the service accepted it: the hash becomes known.
        known_.insert(record.pathHash);
        // Stores the packet's text, so the test can compare it after the packet object is gone.
        posted_.push_back({std::string(packet->GetText()), std::move(record), item});
    }
    // Returns a copy taken under the lock, so the caller's vector does not change while other
    // threads keep adding.
    std::vector<Posted> Added() const {
        std::lock_guard lock(mutex_);
        return added_;
    }
    std::vector<Posted> PostedRunners() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    mutable std::mutex mutex_;
    std::set<uint64_t> known_;
    std::vector<Posted> added_, posted_;
};

class FakeHost : public IntakeHost {
public:
    std::shared_ptr<IntakeSession> CurrentSession() override {
        std::lock_guard lock(mutex_);
        return session_;
    }
    void SetSession(std::shared_ptr<IntakeSession> s) {
        std::lock_guard lock(mutex_);
        session_ = std::move(s);
    }
    // mainWindow is atomic, so a test can flip it while intake threads read it.
    bool MainWindowExists() override { return mainWindow; }
    void StartExitSequence() override { ++exitSequences; }
    void EndProcessNow() override { ++processEnds; }

    std::atomic<bool> mainWindow{true};
    std::atomic<int> exitSequences{0};
    std::atomic<int> processEnds{0};

private:
    std::mutex mutex_;
    std::shared_ptr<IntakeSession> session_;
};

class IntakeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name give each run and each test its own folder, and remove_all
        // clears anything an earlier run with the same name left behind.
        base_ = std::filesystem::temp_directory_path() /
                ("intake-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_ / "home");
        ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
        ::setenv("KWARDEX_HOME", (base_ / "home").c_str(), 1);
        boxes_ = std::make_shared<ui::MessageBoxRecorder>();
        ui::SetMessageBoxPresenter(boxes_);
        ui::SetLogSink([this](const std::u16string& line) {
            std::lock_guard lock(logMutex_);
            // Drop the time stamp and the line end.
            log_.push_back(text::Utf16ToUtf8(line.substr(9, line.size() - 11)));
        });
    }
    void TearDown() override {
        // The sink and presenter are cleared before the folder is removed; the sink's lambda
        // captures this fixture.
        ui::SetLogSink(nullptr);
        ui::SetMessageBoxPresenter(nullptr);
        std::filesystem::remove_all(base_);
    }
    std::vector<std::string> Log() {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    bool Logged(const std::string& line) {
        // Compares whole lines exactly, working on a copy of the log taken under the lock.
        for (const auto& l : Log())
            if (l == line) return true;
        return false;
    }

    std::filesystem::path base_;
    std::shared_ptr<ui::MessageBoxRecorder> boxes_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace lintara::shell::testing
