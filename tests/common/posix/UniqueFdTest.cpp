/*
 * Tests the owning descriptor wrapper on the two ends of a pipe. Moving hands the descriptor over
 * and empties the source. Move-assigning closes whatever the target held. Leaving scope, Close and
 * Reset each close at once. IsOpen checks a raw descriptor number directly, so a close is
 * confirmed outside the wrapper.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/posix/UniqueFd.h"

using lintara::posix::UniqueFd;

namespace {

// fcntl fails with EBADF only for a descriptor that is not open, so any other outcome counts as
// open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

TEST(UniqueFd, ClosesExactlyOnceWhateverPathItsOwnerTakes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UniqueFd reader(fds[0]);
        UniqueFd writer(fds[1]);
        UniqueFd moved(std::move(reader));
        EXPECT_FALSE(reader.Valid());
        EXPECT_EQ(moved.Get(), fds[0]);

        writer = std::move(moved);  // the old writer end closes, the reader end moves over
        EXPECT_FALSE(IsOpen(fds[1]));
        EXPECT_TRUE(IsOpen(fds[0]));
        EXPECT_TRUE(static_cast<bool>(writer));
    }
    // Leaving the scope closed the moved reader end through writer's destructor.
    EXPECT_FALSE(IsOpen(fds[0]));
}

TEST(UniqueFd, CloseAndResetReleaseTheDescriptorNow) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd fd(fds[0]);
    EXPECT_TRUE(fd.Close());
    EXPECT_FALSE(fd.Valid());
    EXPECT_FALSE(IsOpen(fds[0]));
    EXPECT_TRUE(fd.Close());  // nothing held: nothing to fail

    fd.Reset(fds[1]);
    EXPECT_EQ(fd.Get(), fds[1]);
    // Reset with no argument closes the held descriptor and leaves the wrapper empty.
    fd.Reset();
    EXPECT_FALSE(IsOpen(fds[1]));
    EXPECT_FALSE(UniqueFd().Valid());
}
