#pragma once
// The links a stored new-links packet told its account: the feeds show exactly what the
// pop-up showed, read back from the packets the push server keeps.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

// What both store engines do with the account's link packets, read newest first: adds the
// links of one packet to `out` until it holds `limit`, only those of the watches in `names`
// (live watches of the account, which give the names) and, with `only`, of that watch.
// False once `out` is full.
bool TakeFeedLinks(uint64_t packetId, std::string_view body, int64_t created,
                   const std::map<uint64_t, std::string>& names, std::optional<uint64_t> only, size_t limit,
                   std::vector<FeedLink>* out);

}  // namespace lintara::kserver::feed
