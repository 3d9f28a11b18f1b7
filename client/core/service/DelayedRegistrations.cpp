/*
 * A mutex-guarded deque of owned watch jobs. Append adds at the tail, PushFront puts a job back at
 * the head, and TakeHead hands jobs out one at a time, head first.
 */
#include "client/core/service/DelayedRegistrations.h"

namespace lintara::client {

void KDelayedRegistrations::Append(std::unique_ptr<KPathJob> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

void KDelayedRegistrations::PushFront(std::unique_ptr<KPathJob> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_front(std::move(job));
}

std::unique_ptr<KPathJob> KDelayedRegistrations::TakeHead() {
    std::lock_guard lock(mutex_);
    // An empty queue yields null rather than an error.
    if (jobs_.empty()) return nullptr;
    std::unique_ptr<KPathJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

size_t KDelayedRegistrations::Count() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

}  // namespace lintara::client
