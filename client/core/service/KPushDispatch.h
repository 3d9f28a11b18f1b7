#pragma once
// The main window's handling of a pushed packet (message 1054), on the user-interface thread:
// the newest message id, new links into the history and the pop-up, chat lines, and changes
// of watches and account figures. What is shown goes through the display interfaces; the
// settings that decide it are read once per packet.
//
// A packet with links goes three steps: its items are read, then stored in one transaction
// (all or nothing, with the lastId it brings), then the pop-up request is built from them.
//
// Exactly once: an item whose pushed-message id is at or below what the history and the
// session already hold is neither stored nor shown again (a new login, a login by hand into
// the same account, an answer given twice may bring it once more). A packet that should have
// been stored and was not stops its push session here: nothing later of it is handled, the
// user is told (KHistoryFailures) and the session logs in again from the last id it stored.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/account/KSettings.h"
#include "client/core/service/DisplayInterfaces.h"
#include "client/core/service/PushedPacket.h"
#include "client/core/service/ServiceResults.h"
#include "client/core/service/Subscription.h"
#include "common/packets/KStrPackerParser.h"

namespace lintara::client {

class KLogin;
class KLoginRegistry;

class KPushDispatch : public IPushDispatch {
public:
    KPushDispatch(KLoginRegistry& registry, ClientDisplay display)
        : registry_(registry), display_(display) {}

    // Handles a packet that the session with serial `session` received, only while that
    // session is the main one (otherwise it is dropped unread); the reader dies here.
    void Dispatch(PushedPacket packet, int type) override;
    // The same for a packet meant for whichever session is the main one (tests drive the
    // dispatch this way).
    void Dispatch(std::unique_ptr<KStrPackerParser> reader, int type);

    // The receiver of items: reads them, stores them and shows them. kNotStored: the history
    // could not store them, nothing of the packet was kept (and the session's lastId must not
    // move past it). The caller holds the session lock (shared).
    // lastId: the packet's id, the session's new last id once these items are stored; it is
    // saved in the history's transaction with them and taken by the session right after the
    // commit. serial: the push session the packet came with (0: the session's current one).
    ReceiveResult ReceiveItems(KLogin& session, KStrPackerParser& reader, int flags, const std::string& kind,
                               const account::KSettings& settings, std::optional<uint64_t> lastId = std::nullopt,
                               uint64_t serial = 0);

    // The pending summary of offline batches.
    size_t SummaryWatches() const { return summary_.size(); }
    int SummaryTotal() const { return summaryTotal_; }

private:
    struct Item {
        std::string url, title, date, content;
        uint64_t watch = 0;
        // The pushed message the item came with: the packet's lastId, or in an offline batch
        // the item's own PacketId (a batch folds several messages under the newest one's id).
        std::optional<uint64_t> id;
        bool repeated = false;  // the history holds it already
    };
    // What one packet brings: its items in order and, in StartInfo mode, how many each watch
    // announced (the watches reached before reading stopped).
    struct Items {
        uint64_t watchId = 0;  // the packet's watch (kItemWatchFromPath), else 0
        std::vector<Item> items;
        std::vector<std::pair<uint64_t, int>> announced;
    };

    bool ReadItem(KStrPackerParser& reader, int n, int flags, Item* item) const;
    // Reads every item the packet holds; kNoPath or kNoStartInfo when it cannot be read at all.
    ReceiveResult ReadItems(KStrPackerParser& reader, int flags, std::optional<uint64_t> lastId, Items* out) const;
    // Stores the items the history does not hold yet in one transaction with the lastId, and
    // marks the others repeated; false when any of it failed (the transaction is rolled back).
    // The watches' last message times follow the items either way.
    bool StoreItems(KLogin& session, Items& read, std::optional<uint64_t> lastId);
    // The packet could not be stored: its push session ends here (see above).
    void NotStored(KLogin& session, uint64_t serial, const std::string& kind);
    // The pop-up of a packet with links: the items that pass the word filter, none when none do.
    std::optional<PopupRequest> LinksPopup(KLogin& session, const Items& read, int flags, const std::string& kind,
                                           const account::KSettings& settings) const;
    // The pop-up of the offline batches once the last one says it is done.
    ReceiveResult SummaryPopup(KLogin& session, KStrPackerParser& reader, const std::string& kind,
                               std::optional<PopupRequest>* popup);

    void Notify(const account::KSettings& settings, int kind, uint64_t watchId);
    void ShowPopup(const account::KSettings& settings, const PopupRequest& request);
    // serial: the push session the packet came with.
    void DispatchTo(KLogin& session, KStrPackerParser& reader, int type, uint64_t serial);
    // The packets that change watches, figures or the chat.
    void MarkRemoved(KLogin& session, std::string_view idText);
    void ReceiveChat(const account::KSettings& settings, KStrPackerParser& reader);
    void ReceiveWatchFigures(KLogin& session, KStrPackerParser& reader);
    void ReceiveWatchesSwitched(KLogin& session, KStrPackerParser& reader);
    void ReceiveQuota(KLogin& session, KStrPackerParser& reader);
    void RefreshRow(uint64_t watchId);
    // The packet's lastId, when it moves the session's on (it only rises).
    static std::optional<uint64_t> NextLastId(const KLogin& session, const KStrPackerParser& reader);
    // The packet's own lastId, whether or not it moves the session's.
    static std::optional<uint64_t> PacketLastId(const KStrPackerParser& reader);

    KLoginRegistry& registry_;
    ClientDisplay display_;
    std::map<uint64_t, int> summary_;
    int summaryTotal_ = 0;
};

}  // namespace lintara::client
