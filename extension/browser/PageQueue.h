#pragma once
// The page queue of the run mode: an object of the hosting program that the extension reads.
// The host fills the items, each naming the path set of one page (the page's URL and its
// stored paths); the extension takes one item per page through NextItem. The host owns the
// queue and the path sets, which must outlive the run. User-interface thread only.

#include <cstdint>
#include <deque>

#include "common/analysis/PathEvaluation.h"

namespace lintara::browser {

struct KPageQueueItem {
    int64_t first = 0;   // the host's own values; the extension does not read them
    int64_t second = 0;
    const analysis::KPathSet* pathSet = nullptr;
};

// NextItem answers.
inline constexpr int kQueueItem = 0;
inline constexpr int kQueueEmpty = 1;
inline constexpr int kQueueFinished = 11;
inline constexpr int kQueueStateFinished = 2;

struct KPageQueue {
    using RoundCallback = void (*)(void* user, KPageQueueItem* item);

    std::deque<KPageQueueItem> items;
    int32_t cursor = -1;  // -1 counts as 0
    int repeat = 0;
    int state = 0;
    RoundCallback onRound = nullptr;
    void* roundUser = nullptr;

    // At the end of the items a queue without the repeat flag finishes; one with it starts a
    // second round (once: the flag is cleared) after telling the host through its callback.
    int NextItem(KPageQueueItem* item) {
        if (items.empty()) return kQueueEmpty;
        if (state == kQueueStateFinished) return kQueueFinished;
        if (cursor < 0) cursor = 0;
        if (static_cast<size_t>(cursor) >= items.size()) {
            cursor = 0;
            if (!repeat) {
                state = kQueueStateFinished;
                return kQueueFinished;
            }
            repeat = 0;
            if (onRound) onRound(roundUser, item);
            if (items.empty()) return kQueueEmpty;  // the callback may have emptied the queue
        }
        *item = items[static_cast<size_t>(cursor)];
        ++cursor;
        return kQueueItem;
    }
};

}  // namespace lintara::browser
