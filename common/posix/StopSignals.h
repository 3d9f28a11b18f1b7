#pragma once
// The stop signals of a server program, taken synchronously: SIGINT and SIGTERM are blocked
// in the calling thread and so in every thread it makes afterwards (make one before any
// other thread), and Wait() takes the next one. SIGPIPE is ignored: a peer that goes away is
// an error return of the write, not the end of the program.

#include <pthread.h>
#include <signal.h>

#include <csignal>

namespace lintara::posix {

class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks until SIGINT or SIGTERM arrives; which one.
    int Wait() const {
        int signal = 0;
        sigwait(&set_, &signal);
        return signal;
    }

private:
    sigset_t set_;
};

}  // namespace lintara::posix
