// A push server answer (JSON from the network) through the client's reader, and every data
// string it carries through the dispatch of pushed packets on a session with two watches:
// the packet reader, the item reading rules, StartInfo records and the pop-up texts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/KPushDispatch.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/Subscription.h"
#include "common/text/TextUtil.h"
#include "platform/messages/Reporter.h"

using namespace lintara;
using namespace lintara::client;

namespace {

// A history that takes everything and keeps nothing: the fuzzer is after the reading, and a
// store that failed would make the dispatch drop every later packet of the push session.
class NullHistory : public IHistoryWriter {
public:
    bool Begin() override { return true; }
    bool SavedLastId(std::optional<uint64_t>* id) override {
        *id = std::nullopt;
        return true;
    }
    bool Insert(const std::string&, const std::string&, const std::string&, const std::string&, uint64_t) override {
        return true;
    }
    bool Commit() override { return true; }
    void Rollback() override {}
    bool SaveLastId(uint64_t) override { return true; }
    HistoryFailure LastFailure() const override { return {}; }
};

struct World {
    World() {
        ui::SetLogSink([](const std::u16string&) {});
        session = std::make_shared<KLogin>(registry, kKindMain, ui::TargetHandle{});
        session->SetHistory(std::make_unique<NullHistory>());
        registry.AdoptMain(session);
        for (uint64_t id : {5, 77}) {
            KWatchRecord r;
            r.pathId = id;
            r.name = "w";
            r.address = "http://127.0.0.1/";
            r.hash = id;
            session->Watches().Put(r);
        }
    }
    KLoginRegistry registry;
    std::shared_ptr<KLogin> session;
    KPushDispatch dispatch{registry, ClientDisplay{}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;  // lives for the whole run, like the client's own
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::optional<std::vector<PushObject>> answer = ParsePushAnswer(input);
    if (!answer) return 0;
    for (const PushObject& o : *answer) {
        if (!o.data) continue;
        auto reader = std::make_unique<KStrPackerParser>();
        if (reader->Load(*o.data) != 0) continue;
        auto type = reader->Field("type");
        if (!type) continue;
        world->dispatch.Dispatch(std::move(reader), static_cast<int>(text::AtoiPrefix(*type)));
    }
    return 0;
}
