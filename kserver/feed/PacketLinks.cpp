/*
 * Reads the new links back out of a stored pushed packet. LinksOfPacket loads the body with
 * KStrPackerParser, takes the watch id from its path field, and reads the numbered URL and Title
 * fields from zero until one is missing. TakeFeedLinks is called once per packet, newest first,
 * and adds that packet's links to a shared output after giving them watch names, filtering by the
 * optional watch, until the limit is reached.
 */
#include "kserver/feed/PacketLinks.h"

#include <string>

#include "common/packets/KStrPackerParser.h"
#include "common/protocol/Protocol.h"
#include "common/text/TextUtil.h"

namespace lintara::kserver::feed {

bool CarriesLinks(int type) {
    return type == protocol::pushed::kNewLinks || type == protocol::pushed::kNewLinksAlt;
}

std::vector<FeedLink> LinksOfPacket(uint64_t packetId, std::string_view body, int64_t created) {
    std::vector<FeedLink> out;
    KStrPackerParser packet;
    // A body that does not load gives no links rather than an error.
    if (packet.Load(body) != KStrPackerParser::kOk) return out;
    auto path = packet.Field("path");
    // The path must be all digits; "42" gives watch 42, anything else gives no links.
    const auto watchId = path && text::IsAllDigits(*path) ? text::ParseUint64(*path) : std::nullopt;
    if (!watchId) return out;
    for (int i = 0;; ++i) {
        // Read as the client reads them: the first link without both fields ends the packet,
        // and line breaks in a title are spaces.
        auto href = packet.Field("URL" + std::to_string(i));
        auto title = packet.Field("Title" + std::to_string(i));
        if (!href || !title) break;
        FeedLink link;
        link.packetId = packetId;
        link.index = i;
        link.watchId = *watchId;
        link.href = std::string(*href);
        link.title = std::string(*title);
        // Each such byte becomes one space; runs are not collapsed.
        for (char& c : link.title)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        link.found = created;
        out.push_back(std::move(link));
    }
    return out;
}

bool TakeFeedLinks(uint64_t packetId, std::string_view body, int64_t created,
                   const std::map<uint64_t, std::string>& names, std::optional<uint64_t> only, size_t limit,
                   std::vector<FeedLink>* out) {
    // Already full: nothing is read and the caller stops.
    if (out->size() >= limit) return false;
    for (FeedLink& link : LinksOfPacket(packetId, body, created)) {
        // Every link of a packet carries the same watch id, so the first mismatch rules out the
        // whole packet.
        if (only && link.watchId != *only) break;  // one packet tells one watch
        auto name = names.find(link.watchId);
        // A watch absent from names, such as one removed, hides the packet's links entirely.
        if (name == names.end()) break;
        link.watchName = name->second;
        out->push_back(std::move(link));
        // Reports full as soon as the limit is reached, even on the packet's last link.
        if (out->size() >= limit) return false;
    }
    // True: there is room left and the caller may read the next, older packet.
    return true;
}

}  // namespace lintara::kserver::feed
