#include "client/core/service/Subscription.h"

#include <json/json.h>

#include <array>
#include <exception>
#include <vector>

#include "client/core/service/Diagnostics.h"
#include "client/core/service/KClient.h"
#include "client/core/service/KLogin.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/PathRegistration.h"
#include "client/core/service/ServiceConstants.h"
#include "common/text/TextUtil.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {
using text::Format;

namespace {

std::string Compact(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

// The transfer group of the subscription, freed with it.
struct Group {
    Group() : handle(curl_multi_init()) { curl_multi_setopt(handle, CURLMOPT_MAXCONNECTS, 2L); }
    ~Group() { curl_multi_cleanup(handle); }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    CURLM* handle;
};

class Subscription {
public:
    Subscription(KLogin& session, const std::string& pushAddress)
        : session_(session),
          timings_(session.Registry().Environment().timings),
          address_(pushAddress + "/0/?") {}

    SubscribeResult Run(const std::string& userId);

private:
    SubscribeResult Fail(SubscribeResult result, const std::string& text) {
        session_.Wait(timings_.subscribeFailure);
        ui::Log(std::string_view(text));
        return result;
    }
    bool Stopped() const { return session_.StopRequested(); }

    KLogin& session_;
    const SessionTimings& timings_;
    std::string address_;
};

SubscribeResult Subscription::Run(const std::string& userId) {
    ui::Log(std::string_view(texts::kSubscribeStart));
    CancelCheck cancel = [this] { return Stopped(); };
    std::array<KClient, 2> clients;
    for (KClient& c : clients) {
        c.Init(address_);
        c.SetCancelCheck(cancel);
    }
    std::array<std::string, 2> bodies;  // a body must live as long as its transfer

    // CONNECT
    bodies[0] = ConnectBody(userId);
    int rc = clients[0].PostRaw(bodies[0].data(), bodies[0].size(), true);
    if (rc == kPostCancelled) return SubscribeResult::kStopped;
    std::vector<PushObject> answer = rc == kPostOk ? ParsePushAnswer(clients[0].Response()) : std::vector<PushObject>{};
    bool failed = rc != kPostOk;
    for (const PushObject& o : answer) failed = failed || o.error;
    if (failed) return Fail(SubscribeResult::kConnectFailed, texts::kConnectFailed);
    ui::Log(std::string_view(Format(texts::kConnected, address_.c_str())));
    std::string sessId;
    if (!answer.empty() && answer.front().sessId) sessId = *answer.front().sessId;
    if (sessId.empty()) return Fail(SubscribeResult::kNoSessId, texts::kNoSessId);

    // JOIN
    bodies[0] = JoinBody(sessId);
    rc = clients[0].PostRaw(bodies[0].data(), bodies[0].size(), true);
    if (rc == kPostCancelled) return SubscribeResult::kStopped;
    failed = rc != kPostOk;
    answer = failed ? std::vector<PushObject>{} : ParsePushAnswer(clients[0].Response());
    for (const PushObject& o : answer) {
        if (o.error) {
            failed = true;
            break;
        }
        HandOff(session_, o.data);
    }
    if (failed) return Fail(SubscribeResult::kJoinFailed, texts::kJoinFailed);
    ui::Log(std::string_view(Format(texts::kJoined, "focus")));
    session_.SetJoined();

    // CHECK loop
    Group group;
    std::array<bool, 2> outstanding{false, false};
    int chl = 3;
    for (int i = 0;; i ^= 1) {
        if (Stopped()) return SubscribeResult::kStopped;
        // A poll still outstanding on this client is given up before the client is reused.
        if (outstanding[i]) {
            curl_multi_remove_handle(group.handle, clients[i].Handle());
            outstanding[i] = false;
        }
        bodies[i] = CheckBody(chl++, sessId);
        clients[i].PostRaw(bodies[i].data(), bodies[i].size(), false);
        if (curl_multi_add_handle(group.handle, clients[i].Handle()) != CURLM_OK)
            return Fail(SubscribeResult::kWaitFailed, texts::kWaitFailed);
        outstanding[i] = true;
        int n = (outstanding[0] ? 1 : 0) + (outstanding[1] ? 1 : 0);
        for (int round = 0; round < n; ++round) {
            std::vector<CURL*> completed;
            int wait = WaitDone(group.handle, timings_.pushWaitSeconds, cancel,
                                std::chrono::milliseconds(400), &completed);
            for (CURL* easy : completed)
                for (int k = 0; k < 2; ++k)
                    if (clients[k].Handle() == easy) outstanding[k] = false;
            if (wait == kWaitFailedOrIdle) return Fail(SubscribeResult::kWaitFailed, texts::kWaitFailed);
            if (wait == kWaitCancelled) return SubscribeResult::kStopped;
            // Both polls may have finished in one wait: every answer is handled, the older
            // poll's (the other client's) first.
            bool answered = false;
            for (int k : {i ^ 1, i}) {
                if (outstanding[k] || clients[k].Response().empty()) continue;
                answered = true;
                std::string text(clients[k].Response());
                clients[k].ClearResponse();
                for (const PushObject& o : ParsePushAnswer(text)) {
                    if (o.error) return Fail(SubscribeResult::kServerError, Format(texts::kApeError, text.c_str()));
                    if (o.data) ui::Log(std::string_view(texts::kDataReceived));
                    HandOff(session_, o.data);
                }
            }
            if (!answered) {
                if (n == 2 && round == 0) return Fail(SubscribeResult::kSilent, texts::kNothingReceived);
                break;
            }
            // No poll left to wait for: the next one is sent on the other client.
            if (!outstanding[0] && !outstanding[1]) break;
        }
    }
}

}  // namespace

std::vector<PushObject> ParsePushAnswer(std::string_view text) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 64;  // outside input: no unbounded nesting
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    std::vector<PushObject> objects;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return objects;
    } catch (const std::exception&) {
        return objects;  // the reader throws past its nesting limit: an answer like any bad one
    }
    auto read = [&](const Json::Value& item) {
        if (!item.isObject()) return;
        PushObject o;
        const Json::Value& raw = item["raw"];
        o.error = raw.isString() && raw.asString() == "ERR";
        const Json::Value& data = item["data"];
        if (data.isString()) o.data = data.asString();
        if (data.isObject() && data["sessid"].isString()) o.sessId = data["sessid"].asString();
        objects.push_back(std::move(o));
    };
    if (root.isArray()) {
        for (const Json::Value& item : root) read(item);
    } else {
        read(root);
    }
    return objects;
}

std::string ConnectBody(const std::string& userId) {
    Json::Value o;
    o["cmd"] = "CONNECT";
    o["chl"] = 1;
    o["params"]["name"] = userId;
    return "[" + Compact(o) + "\n]";
}

std::string JoinBody(const std::string& sessId) {
    Json::Value o;
    o["cmd"] = "JOIN";
    o["chl"] = 2;
    o["params"]["channels"] = "focus";
    o["sessid"] = sessId;
    return "[" + Compact(o) + "\n]";
}

std::string CheckBody(int chl, const std::string& sessId) {
    Json::Value o;
    o["cmd"] = "CHECK";
    o["chl"] = chl;
    o["sessid"] = sessId;
    return "[" + Compact(o) + "]";
}

SubscribeResult FSubscribeTo(KLogin& session, const std::string& pushAddress, const std::string& userId) {
    SubscribeResult result = Subscription(session, pushAddress).Run(userId);
    if (result != SubscribeResult::kStopped)
        Diag("%s err:%d (%s)\n", "KLogin::FSubscribeTo", Code(result), std::string(ResultText(result)).c_str());
    return result;
}

HandOffResult HandOff(KLogin& session, const std::optional<std::string>& data) {
    FlushDelayedRegistrations(session);
    if (!data) return HandOffResult::kOk;
    auto reader = std::make_unique<KStrPackerParser>();
    // A datum that is no packet, or has no type, cannot be handled: say so instead of losing
    // it without a trace (its lastId, if any, is not taken, so a later login asks again).
    if (reader->Load(*data) != KStrPackerParser::kOk) {
        ui::Log(Format(texts::kPushedNotPacket, static_cast<int>(data->size())));
        return HandOffResult::kDropped;
    }
    auto type = reader->Field("type");
    if (!type) {
        ui::Log(Format(texts::kPushedWithoutType, static_cast<int>(data->size())));
        return HandOffResult::kDropped;
    }
    long long t = text::AtoiPrefix(*type);
    ui::MainWindow().Post(ui::kMsgPushedPacket, 0, t,
                          std::make_unique<PacketPayload>(PushedPacket{std::move(reader), session.Serial()}));
    return HandOffResult::kOk;
}

}  // namespace lintara::client
