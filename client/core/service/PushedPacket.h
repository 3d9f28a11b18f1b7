#pragma once
// Message 1054, a pushed packet on its way from a session thread to the user-interface thread,
// and what receives it there: the window that gets 1054 (the main window, or ClientCore's loop)
// hands the packet straight to the dispatch.

#include <cstdint>
#include <memory>

#include "common/packets/KStrPackerParser.h"
#include "platform/messages/Messages.h"

namespace lintara::client {

// The payload of message 1054 (lParam carries the type): the loaded packet reader and the
// serial of the session whose answer carried it. The dispatch hands a packet only to that
// session: a packet that arrives after its session stopped being the main one (a login by hand
// replaced it) must not move another account's lastId or enter another account's history.
struct PushedPacket {
    std::unique_ptr<KStrPackerParser> reader;
    uint64_t session = 0;
};
using PacketPayload = ui::ValuePayload<PushedPacket>;

// The pushed-message dispatch as the receiver of 1054 sees it (KPushDispatch; tests count).
class IPushDispatch {
public:
    virtual ~IPushDispatch() = default;
    // On the user-interface thread; the reader dies here.
    virtual void Dispatch(PushedPacket packet, int type) = 0;
};

}  // namespace lintara::client
