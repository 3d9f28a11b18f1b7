#pragma once
// What a push session owes from before its CONNECT (the account's packets after the position
// its login gave, up to the newest at CONNECT), cut into batches the client can take in one
// answer and store in one transaction. Link packets (types 2 and 4) are folded into offline
// packets (type 1): StartInfo records "%llu,0,%d;" per watch, the items grouped per watch in
// that order with URL, Title, Date (local time of publication) and PacketId (the stored packet
// the item came with, so a client that holds part of a batch already stores only the rest),
// lastId = the newest stored packet the offline packet covers. Packets the client stores as they are (system messages, offline packets) keep their
// own lastId; the links before one of them go out first in an offline packet of their own, so
// the client's lastId never passes a message it has not stored. Packets the client does not
// store (chat, figures, watch changes) come as published but without lastId. Every batch ends
// with an offline packet covering the whole batch, done = 1 only on the batch that ends the
// backlog. Links of a watch the account no longer has are left out but still covered.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kserver/store/Store.h"

namespace lintara::kserver {

struct BacklogBatch {
    std::vector<std::string> packets;  // packet texts in delivery order, an offline packet last
    uint64_t covered = 0;              // the newest stored packet the batch covers; 0: none
    bool done = false;                 // nothing of the backlog is left after this batch
};

// `stored`: the account's packets after the session's position, oldest first, read with at
// most `readLimit` rows; `backlogEnd`: the newest packet id at CONNECT; `watches`: the ids of
// the account's watches; `maxPackets` (2 or more): packet texts one answer may carry;
// `maxItems`: link items one batch may carry (a single packet with more still goes alone, so
// the backlog always moves on).
BacklogBatch FoldBacklog(const std::vector<StoredPacket>& stored, size_t readLimit, uint64_t backlogEnd,
                         const std::set<uint64_t>& watches, size_t maxPackets, size_t maxItems);

// Local time as the offline items carry it: "%Y-%m-%d %H:%M:%S".
std::string OfflineDate(int64_t time);

}  // namespace lintara::kserver
