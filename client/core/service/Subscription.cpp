#include "client/core/service/Subscription.h"

#include <json/json.h>

#include <array>
#include <exception>
#include <optional>
#include <vector>

#include "client/core/service/Diagnostics.h"
#include "common/protocol/Protocol.h"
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
          address_(pushAddress + "/0/?"),
          cancel_([this] { return Stopped() || session_.PushAbandoned(); }) {
        for (KClient& c : clients_) {
            c.Init(address_);
            c.SetCancelCheck(cancel_);
            c.NeverReuseConnections();
        }
    }

    SubscribeResult Run(const std::string& userId);

private:
    SubscribeResult Fail(SubscribeResult result, const std::string& text) {
        session_.Wait(timings_.subscribeFailure);
        ui::Log(std::string_view(text));
        return result;
    }
    bool Stopped() const { return session_.StopRequested(); }
    // A wait that the cancel check ended: a stop, or the dispatch gave up this push session.
    SubscribeResult Cancelled() {
        if (Stopped()) return SubscribeResult::kStopped;
        return Fail(SubscribeResult::kNotStored, texts::kPushNotStored);
    }

    // CONNECT: the push server's session id for this user; a result when the subscription
    // ends here.
    std::optional<SubscribeResult> Connect(const std::string& userId, std::string* sessId);
    // JOIN the channel "focus"; data in its answer is handed on.
    std::optional<SubscribeResult> Join(const std::string& sessId);
    // CHECK, again and again, on the two clients in turn, until stopped or failed.
    SubscribeResult CheckLoop(const std::string& sessId);
    // Waits for the poll on client i and hands on what its answer carries; a result when the
    // poll ended without a valid answer (and the subscription with it).
    std::optional<SubscribeResult> AwaitAnswer(const Group& group, int i);

    KLogin& session_;
    const SessionTimings& timings_;
    std::string address_;
    CancelCheck cancel_;
    std::array<KClient, 2> clients_;
    std::array<std::string, 2> bodies_;  // a body must live as long as its transfer
};

SubscribeResult Subscription::Run(const std::string& userId) {
    ui::Log(std::string_view(texts::kSubscribeStart));
    std::string sessId;
    if (std::optional<SubscribeResult> end = Connect(userId, &sessId)) return *end;
    if (std::optional<SubscribeResult> end = Join(sessId)) return *end;
    return CheckLoop(sessId);
}

std::optional<SubscribeResult> Subscription::Connect(const std::string& userId, std::string* sessId) {
    // The login's token goes along: the push server opens a session only for the login that
    // asks, not for anyone who knows the user id. This thread set it at its login.
    bodies_[0] = ConnectBody(userId, session_.Account().Check());
    int rc = clients_[0].PostRaw(bodies_[0].data(), bodies_[0].size(), true);
    if (rc == kPostCancelled) return Cancelled();
    std::vector<PushObject> answer;
    if (rc == kPostOk) answer = ParsePushAnswer(clients_[0].Response()).value_or(std::vector<PushObject>{});
    bool failed = rc != kPostOk;
    for (const PushObject& o : answer) failed = failed || o.error;
    if (failed) return Fail(SubscribeResult::kConnectFailed, texts::kConnectFailed);
    ui::Log(std::string_view(Format(texts::kConnected, address_.c_str())));
    if (!answer.empty() && answer.front().sessId) *sessId = *answer.front().sessId;
    if (sessId->empty()) return Fail(SubscribeResult::kNoSessId, texts::kNoSessId);
    return std::nullopt;
}

std::optional<SubscribeResult> Subscription::Join(const std::string& sessId) {
    bodies_[0] = JoinBody(sessId);
    int rc = clients_[0].PostRaw(bodies_[0].data(), bodies_[0].size(), true);
    if (rc == kPostCancelled) return Cancelled();
    bool failed = rc != kPostOk;
    std::vector<PushObject> answer;
    if (!failed) answer = ParsePushAnswer(clients_[0].Response()).value_or(std::vector<PushObject>{});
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
    return std::nullopt;
}

SubscribeResult Subscription::CheckLoop(const std::string& sessId) {
    Group group;
    int chl = 3;
    for (int i = 0;; i ^= 1) {
        if (Stopped()) return SubscribeResult::kStopped;
        bodies_[i] = CheckBody(chl++, sessId);
        clients_[i].PostRaw(bodies_[i].data(), bodies_[i].size(), false);
        if (curl_multi_add_handle(group.handle, clients_[i].Handle()) != CURLM_OK)
            return Fail(SubscribeResult::kWaitFailed, texts::kWaitFailed);
        if (std::optional<SubscribeResult> end = AwaitAnswer(group, i)) return *end;
    }
}

std::optional<SubscribeResult> Subscription::AwaitAnswer(const Group& group, int i) {
    KClient& client = clients_[i];
    const int wait = WaitDone(group.handle, timings_.pushWaitSeconds, cancel_, std::chrono::milliseconds(400));
    // However the wait ended, the poll is over: it is never left outstanding beside a new one.
    curl_multi_remove_handle(group.handle, client.Handle());
    if (wait == kWaitCancelled) return Cancelled();
    if (wait == kWaitFailedOrIdle) return Fail(SubscribeResult::kWaitFailed, texts::kWaitFailed);
    // One poll stayed unanswered for the whole limit: its answer may be lost, so nothing is
    // asked of this push session again (no second poll beside it, which would bring what comes
    // after the lost answer first).
    if (wait == kWaitTimeLimit) return Fail(SubscribeResult::kSilent, texts::kNothingReceived);

    long status = 0;
    curl_easy_getinfo(client.Handle(), CURLINFO_RESPONSE_CODE, &status);
    const std::string text(client.Response());
    client.ClearResponse();
    std::optional<std::vector<PushObject>> answer;
    if (status / 100 == 2) answer = ParsePushAnswer(text);
    if (!answer) return Fail(SubscribeResult::kBadAnswer, Format(texts::kBadPushAnswer, status));
    for (const PushObject& o : *answer) {
        if (o.error) return Fail(SubscribeResult::kServerError, Format(texts::kApeError, text.c_str()));
        if (o.data) ui::Log(std::string_view(texts::kDataReceived));
        HandOff(session_, o.data);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<PushObject>> ParsePushAnswer(std::string_view text) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 64;  // outside input: no unbounded nesting
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    std::vector<PushObject> objects;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // the reader throws past its nesting limit: an answer like any bad one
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
    } else if (root.isObject()) {
        read(root);
    } else {
        return std::nullopt;
    }
    return objects;
}

std::string ConnectBody(const std::string& userId, const std::string& check) {
    Json::Value o;
    o["cmd"] = "CONNECT";
    o["chl"] = 1;
    o["params"][protocol::kConnectUserParam] = userId;
    if (!check.empty()) o["params"][protocol::kConnectCheckParam] = check;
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
