#pragma once
// The main window's handling of a pushed packet (message 1054), on the user-interface thread:
// the newest message id, new links into the history and the pop-up, chat lines, and changes
// of watches and account figures. What is shown goes through the display interfaces.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/core/service/DisplayInterfaces.h"
#include "client/core/service/ServiceResults.h"
#include "client/core/service/Subscription.h"
#include "common/packets/KStrPackerParser.h"

namespace lintara::client {

class KLogin;
class KLoginRegistry;

class KPushDispatch {
public:
    KPushDispatch(KLoginRegistry& registry, ClientDisplay display)
        : registry_(registry), display_(display) {}

    // Handles a packet that the session with serial `session` received, only while that
    // session is the main one (otherwise it is dropped unread); the reader dies here.
    void Dispatch(PushedPacket packet, int type);
    // The same for a packet meant for whichever session is the main one (tests drive the
    // dispatch this way).
    void Dispatch(std::unique_ptr<KStrPackerParser> reader, int type);

    // The receiver of items. kNotStored: the history could not store them, nothing of the
    // packet was kept (and the session's lastId must not move past it). The caller holds the
    // session lock (shared).
    // lastId: the session's new last id once these items are stored; it is saved in the
    // history's transaction with them and taken by the session right after the commit.
    ReceiveResult ReceiveItems(KLogin& session, KStrPackerParser& reader, int flags, const std::string& kind,
                               std::optional<uint64_t> lastId = std::nullopt);

    // The pending summary of offline batches.
    size_t SummaryWatches() const { return summary_.size(); }
    int SummaryTotal() const { return summaryTotal_; }

private:
    struct Item {
        std::string url, title, date, content;
    };
    bool ReadItem(KStrPackerParser& reader, int n, int flags, Item* item) const;
    void Notify(int kind, uint64_t watchId);
    void DispatchTo(KLogin& session, KStrPackerParser& reader, int type);
    // The last id the packet gives the session under the lastId rule, if any.
    static std::optional<uint64_t> NextLastId(const KLogin& session, const KStrPackerParser& reader, int type);
    void ShowPopup(PopupRequest request);

    KLoginRegistry& registry_;
    ClientDisplay display_;
    std::map<uint64_t, int> summary_;
    int summaryTotal_ = 0;
};

}  // namespace lintara::client
