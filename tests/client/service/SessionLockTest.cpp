/*
 * Tests KSessionLock ordering with helper threads that take it through the SharedSessionLock and
 * ExclusiveSessionLock guards, while the main thread holds it with direct LockShared,
 * LockExclusive and Unlock calls. The 100ms sleeps give each thread time to reach its blocking
 * point before atomic flags are checked, so the checks depend on timing rather than a handshake.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "client/service/KSessionLock.h"
#include "tests/client/service/TestSupport.h"

using namespace lintara::client;
using namespace std::chrono_literals;

TEST(KSessionLock, ReadersShareAndAWaitingWriterGoesBeforeLaterReaders) {
    KSessionLock lock;
    std::mutex orderMutex;
    std::vector<std::string> order;
    // Records the order in which the threads got in; the mutex guards the vector because both
    // threads append to it.
    auto note = [&](const char* who) {
        std::lock_guard l(orderMutex);
        order.push_back(who);
    };

    lock.LockShared();
    lock.LockShared();  // two readers at once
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
    lock.Unlock();
    // After one Unlock the second reader still holds the lock, so the writer must still be
    // waiting.
    EXPECT_FALSE(writerIn);
    lock.Unlock();
    writer.join();
    lateReader.join();
    ASSERT_EQ(order.size(), 2u);
    // Because the writer came first, the late reader was admitted only after the writer released
    // its guard.
    EXPECT_EQ(order[0], "writer");
    EXPECT_EQ(order[1], "late reader");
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
    // The flag can be read without a sleep because join returns only after the reader thread has
    // set it.
    EXPECT_TRUE(in);
    lock.Unlock();  // an unbalanced release leaves the lock usable
    ExclusiveSessionLock again(lock);
}
