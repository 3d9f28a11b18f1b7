#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "client/core/service/KSessionLock.h"
#include "tests/support/ClientDoubles.h"

using namespace lintara::client;
using namespace std::chrono_literals;

// A reader on its own thread that holds the lock until told to let go.
class HeldReader {
public:
    explicit HeldReader(KSessionLock& lock) : thread_([this, &lock] {
        SharedSessionLock r(lock);
        in_ = true;
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return release_; });
    }) {}
    ~HeldReader() { Release(); }
    bool In() const { return in_; }
    void Release() {
        {
            std::lock_guard l(m_);
            release_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> in_{false};
    std::mutex m_;
    std::condition_variable cv_;
    bool release_ = false;
    std::thread thread_;
};

TEST(KSessionLock, ReadersShareAndAWaitingWriterGoesBeforeLaterReaders) {
    KSessionLock lock;
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto note = [&](const char* who) {
        std::lock_guard l(orderMutex);
        order.push_back(who);
    };

    HeldReader first(lock), second(lock);  // two readers at once
    ASSERT_TRUE(test::WaitUntil([&] { return first.In() && second.In(); }, 5s));
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        ExclusiveSessionLock w(lock);
        writerIn = true;
        note("writer");
    });
    std::this_thread::sleep_for(100ms);  // the writer now waits for the readers
    std::atomic<bool> lateReaderIn{false};
    std::thread lateReader([&] {
        SharedSessionLock r(lock);
        lateReaderIn = true;
        note("late reader");
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(writerIn);
    EXPECT_FALSE(lateReaderIn);  // queued behind the writer, not let in beside the readers
    first.Release();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerIn);
    second.Release();
    writer.join();
    lateReader.join();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "writer");
    EXPECT_EQ(order[1], "late reader");
}

// Taking the lock again on the thread that holds it deadlocks only when a writer happens to
// wait in between; it is stopped at once instead, whether one waits or not.
TEST(KSessionLockDeathTest, TakingItAgainOnTheHoldingThreadStopsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({
        KSessionLock lock;
        SharedSessionLock outer(lock);
        SharedSessionLock inner(lock);
    }, "taken again by the thread that holds it");
    EXPECT_DEATH({
        KSessionLock lock;
        SharedSessionLock outer(lock);
        ExclusiveSessionLock inner(lock);
    }, "taken again by the thread that holds it");
    // Released and taken again is fine, on either side.
    KSessionLock lock;
    { SharedSessionLock r(lock); }
    { ExclusiveSessionLock w(lock); }
    { SharedSessionLock r(lock); }
}

TEST(KSessionLock, ExclusiveKeepsReadersOutUntilReleased) {
    KSessionLock lock;
    lock.LockExclusive();
    std::atomic<bool> in{false};
    std::thread reader([&] {
        SharedSessionLock r(lock);
        in = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(in);
    lock.Unlock();
    reader.join();
    EXPECT_TRUE(in);
    lock.Unlock();  // an unbalanced release leaves the lock usable
    ExclusiveSessionLock again(lock);
}
