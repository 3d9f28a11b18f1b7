/*
 * Counts failed history stores and tells the user at most once per run of failures. The same count
 * sets the growing wait before the next login.
 */
#include "client/core/service/HistoryFailures.h"

#include <algorithm>

#include "client/core/service/ServiceConstants.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {

void KHistoryFailures::StoreFailed(const HistoryFailure& failure) {
    ++failures_;
    Tell(failure);
}

void KHistoryFailures::OpenFailed(const HistoryFailure& failure) { Tell(failure); }

void KHistoryFailures::Stored() {
    failures_ = 0;
    told_ = false;
}

void KHistoryFailures::Tell(const HistoryFailure& failure) {
    ui::Log(text::Format(texts::kHistoryFailedLog, failure.path.c_str(), failure.reason.c_str()));
    // exchange returns the earlier value, so only the first failure since Stored() reaches the
    // box, while every failure is still logged.
    if (told_.exchange(true)) return;
    // Posted: the dispatch holds the session lock, and a box shown here would run its own loop
    // inside it.
    ui::PostMessageBox(text::Utf8ToUtf16(text::Format(texts::kHistoryFailedBox, failure.path.c_str(),
                                                      failure.reason.c_str())));
}

std::chrono::milliseconds ReconnectDelay(std::chrono::milliseconds reconnect, int failures) {
    const std::chrono::milliseconds longest = std::max(reconnect, kLongestStoreRetry);
    std::chrono::milliseconds delay = reconnect;
    // With reconnect 10 s and 4 failures, the delay doubles three times to 80 s. With 30 failures
    // it stops doubling at 320 s and is cut to 300 s (kLongestStoreRetry).
    for (int i = 1; i < failures && delay < longest; ++i) delay *= 2;
    return std::min(delay, longest);
}

}  // namespace lintara::client
