#pragma once
// The main window's handling of a pushed packet (message 1054), on the user-interface thread:
// the newest message id, new links into the history and the pop-up, chat lines, and changes
// of watches and account figures. What is shown goes through the display interfaces.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/service/DisplayInterfaces.h"
#include "common/packets/KStrPackerParser.h"

namespace lintara::client {

class KLogin;
class KLoginRegistry;

class KPushDispatch {
public:
    KPushDispatch(KLoginRegistry& registry, ClientDisplay display)
        : registry_(registry), display_(display) {}

    // Handles the packet (only while a main session exists); the reader dies here.
    void Dispatch(std::unique_ptr<KStrPackerParser> reader, int type);

    // The receiver of items: 0, or 1 (StartInfo missing), 3 (path missing), 6 (a watch of the
    // offline summary is unknown). The caller holds the session lock (shared).
    int ReceiveItems(KLogin& session, KStrPackerParser& reader, int flags, const std::string& kind);

    // The pending summary of offline batches.
    size_t SummaryWatches() const { return summary_.size(); }
    int SummaryTotal() const { return summaryTotal_; }

private:
    struct Item {
        std::string url, title, date, content;
    };
    bool ReadItem(KStrPackerParser& reader, int n, int flags, Item* item) const;
    void Notify(int kind, uint64_t watchId);
    void ShowPopup(PopupRequest request);

    KLoginRegistry& registry_;
    ClientDisplay display_;
    std::map<uint64_t, int> summary_;
    int summaryTotal_ = 0;
};

}  // namespace lintara::client
