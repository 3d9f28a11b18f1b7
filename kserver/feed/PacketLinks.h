#pragma once
// The links a stored new-links packet told its account: the feeds show exactly what the
// pop-up showed, read back from the packets the push server keeps.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kserver/feed/AtomFeed.h"

namespace lintara::kserver::feed {

// The packet types that carry new links.
bool CarriesLinks(int type);

// The links of one packet body (its text without lastId), in the packet's order, with their
// watch id, packet id and time; the watch name is left for the caller. A body that cannot be
// read, or names no watch, gives none.
std::vector<FeedLink> LinksOfPacket(uint64_t packetId, std::string_view body, int64_t created);

}  // namespace lintara::kserver::feed
