#include "kserver/PushBacklog.h"

#include <ctime>
#include <map>
#include <optional>

#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "kserver/ServiceConstants.h"

namespace lintara::kserver {
namespace {

struct Item {
    std::string url, title, date;
    uint64_t packet = 0;  // the stored packet it came with
};

bool IsLink(int type) { return type == pushed::kNewLinks || type == pushed::kNewLinksAlt; }
// Packets whose items the client keeps in its history, besides the links.
bool IsStoredByTheClient(int type) { return type == pushed::kOffline || type == pushed::kSystem; }

std::optional<uint64_t> WatchOf(const KStrPackerParser& packet) {
    auto path = packet.Field("path");
    if (!path || !text::IsAllDigits(*path)) return std::nullopt;
    return text::ParseUint64(*path);
}

void AddNumbered(KStrPacker& p, const char* base, std::string_view value) {
    p.AddSameField(base, value.data(), static_cast<int>(value.size()));
}

}  // namespace

std::string OfflineDate(int64_t time) {
    std::time_t tt = static_cast<std::time_t>(time);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

BacklogBatch FoldBacklog(const std::vector<StoredPacket>& stored, size_t readLimit, uint64_t backlogEnd,
                         const std::set<uint64_t>& watches, size_t maxPackets, size_t maxItems) {
    BacklogBatch batch;
    std::map<uint64_t, std::vector<Item>> byWatch;
    size_t items = 0;  // link items in the batch so far
    // The links folded so far become one offline packet that covers everything up to `upTo`.
    auto offlinePacket = [&](uint64_t upTo, bool done) {
        std::string startInfo;
        for (const auto& [watch, items] : byWatch)
            startInfo += text::Format("%llu,0,%d;", static_cast<unsigned long long>(watch),
                                      static_cast<int>(items.size()));
        KStrPacker offline;
        offline.AddBytes("type", std::to_string(pushed::kOffline));
        offline.AddBytes("lastId", std::to_string(upTo));
        offline.AddBytes("StartInfo", startInfo);
        offline.AddBytes("done", done ? "1" : "0");
        for (const auto& [watch, items] : byWatch) {
            for (const Item& item : items) {
                AddNumbered(offline, "URL", item.url);
                AddNumbered(offline, "Title", item.title);
                AddNumbered(offline, "Date", item.date);
                AddNumbered(offline, "PacketId", std::to_string(item.packet));
            }
        }
        byWatch.clear();
        return offline.TakeText();
    };
    bool full = false;       // the answer has no room for the next packet
    bool pastEnd = false;    // a packet published after CONNECT was read: the backlog ends before it
    for (const StoredPacket& p : stored) {
        if (p.id > backlogEnd) {
            pastEnd = true;
            break;
        }
        if (IsLink(p.type)) {
            KStrPackerParser packet;
            std::optional<uint64_t> watch;
            if (packet.Load(p.body) == 0) watch = WatchOf(packet);
            std::vector<Item> kept;
            if (watch && watches.count(*watch)) {
                for (int i = 0;; ++i) {
                    auto url = packet.Field("URL" + std::to_string(i));
                    auto title = packet.Field("Title" + std::to_string(i));
                    if (!url || !title) break;
                    kept.push_back({std::string(*url), std::string(*title), OfflineDate(p.created), p.id});
                }
            }
            // The client stores a batch in one transaction: the batch ends before a packet that
            // would make it too long, unless the packet is all there is.
            if (items > 0 && items + kept.size() > maxItems) {
                full = true;
                break;
            }
            items += kept.size();
            if (!kept.empty()) {
                std::vector<Item>& mine = byWatch[*watch];
                mine.insert(mine.end(), kept.begin(), kept.end());
            }
        } else if (IsStoredByTheClient(p.type)) {
            // Kept with its own lastId, after an offline packet for the links before it: each
            // packet the client stores then moves its lastId exactly past what it has stored.
            size_t needed = (byWatch.empty() ? 1 : 2) + 1;  // and the closing offline packet
            if (batch.packets.size() + needed > maxPackets) {
                full = true;
                break;
            }
            if (!byWatch.empty()) batch.packets.push_back(offlinePacket(batch.covered, false));
            batch.packets.push_back("lastId:" + std::to_string(p.id) + ";" + p.body);
        } else {
            // Not stored by the client (chat, figures, watch changes): no lastId, the next
            // packet that carries one covers it.
            if (batch.packets.size() + 2 > maxPackets) {
                full = true;
                break;
            }
            batch.packets.push_back(p.body);
        }
        batch.covered = p.id;
    }
    batch.done = !full && (pastEnd || stored.size() < readLimit || batch.covered == backlogEnd);
    if (batch.covered == 0) return batch;
    batch.packets.push_back(offlinePacket(batch.covered, batch.done));
    return batch;
}

}  // namespace lintara::kserver
