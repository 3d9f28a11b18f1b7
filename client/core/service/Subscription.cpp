#include "client/core/service/Subscription.h"

#include <json/json.h>

#include <array>
#include <exception>
#include <optional>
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
          address_(pushAddress + "/0/?"),
          cancel_([this] { return Stopped(); }) {
        for (KClient& c : clients_) {
            c.Init(address_);
            c.SetCancelCheck(cancel_);
        }
    }

    SubscribeResult Run(const std::string& userId);

private:
    // How one wait for the outstanding polls ended.
    enum class Round { kWaitMore, kNextPoll, kEnd };

    SubscribeResult Fail(SubscribeResult result, const std::string& text) {
        session_.Wait(timings_.subscribeFailure);
        ui::Log(std::string_view(text));
        return result;
    }
    bool Stopped() const { return session_.StopRequested(); }

    // CONNECT: the push server's session id for this user; a result when the subscription
    // ends here.
    std::optional<SubscribeResult> Connect(const std::string& userId, std::string* sessId);
    // JOIN the channel "focus"; data in its answer is handed on.
    std::optional<SubscribeResult> Join(const std::string& sessId);
    // CHECK, again and again, on the two clients in turn, until stopped or failed.
    SubscribeResult CheckLoop(const std::string& sessId);
    // Waits for the outstanding polls once and hands on every answer that came (sent is the
    // client of the newest poll). silenceFails: a wait that brings nothing ends the loop.
    Round WaitRound(const Group& group, int sent, bool silenceFails, SubscribeResult* result);

    KLogin& session_;
    const SessionTimings& timings_;
    std::string address_;
    CancelCheck cancel_;
    std::array<KClient, 2> clients_;
    std::array<std::string, 2> bodies_;  // a body must live as long as its transfer
    std::array<bool, 2> outstanding_{false, false};
};

SubscribeResult Subscription::Run(const std::string& userId) {
    ui::Log(std::string_view(texts::kSubscribeStart));
    std::string sessId;
    if (std::optional<SubscribeResult> end = Connect(userId, &sessId)) return *end;
    if (std::optional<SubscribeResult> end = Join(sessId)) return *end;
    return CheckLoop(sessId);
}

std::optional<SubscribeResult> Subscription::Connect(const std::string& userId, std::string* sessId) {
    bodies_[0] = ConnectBody(userId);
    int rc = clients_[0].PostRaw(bodies_[0].data(), bodies_[0].size(), true);
    if (rc == kPostCancelled) return SubscribeResult::kStopped;
    std::vector<PushObject> answer =
        rc == kPostOk ? ParsePushAnswer(clients_[0].Response()) : std::vector<PushObject>{};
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
    if (rc == kPostCancelled) return SubscribeResult::kStopped;
    bool failed = rc != kPostOk;
    std::vector<PushObject> answer = failed ? std::vector<PushObject>{} : ParsePushAnswer(clients_[0].Response());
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
        // A poll still outstanding on this client is given up before the client is reused.
        if (outstanding_[i]) {
            curl_multi_remove_handle(group.handle, clients_[i].Handle());
            outstanding_[i] = false;
        }
        bodies_[i] = CheckBody(chl++, sessId);
        clients_[i].PostRaw(bodies_[i].data(), bodies_[i].size(), false);
        if (curl_multi_add_handle(group.handle, clients_[i].Handle()) != CURLM_OK)
            return Fail(SubscribeResult::kWaitFailed, texts::kWaitFailed);
        outstanding_[i] = true;
        const int n = (outstanding_[0] ? 1 : 0) + (outstanding_[1] ? 1 : 0);
        for (int round = 0; round < n; ++round) {
            SubscribeResult result = SubscribeResult::kStopped;
            const Round r = WaitRound(group, i, n == 2 && round == 0, &result);
            if (r == Round::kEnd) return result;
            if (r == Round::kNextPoll) break;
        }
    }
}

Subscription::Round Subscription::WaitRound(const Group& group, int sent, bool silenceFails,
                                            SubscribeResult* result) {
    std::vector<CURL*> completed;
    int wait = WaitDone(group.handle, timings_.pushWaitSeconds, cancel_, std::chrono::milliseconds(400), &completed);
    for (CURL* easy : completed)
        for (int k = 0; k < 2; ++k)
            if (clients_[k].Handle() == easy) outstanding_[k] = false;
    if (wait == kWaitFailedOrIdle) {
        *result = Fail(SubscribeResult::kWaitFailed, texts::kWaitFailed);
        return Round::kEnd;
    }
    if (wait == kWaitCancelled) {
        *result = SubscribeResult::kStopped;
        return Round::kEnd;
    }
    // Both polls may have finished in one wait: every answer is handled, the older poll's (the
    // other client's) first.
    bool answered = false;
    for (int k : {sent ^ 1, sent}) {
        if (outstanding_[k] || clients_[k].Response().empty()) continue;
        answered = true;
        std::string text(clients_[k].Response());
        clients_[k].ClearResponse();
        for (const PushObject& o : ParsePushAnswer(text)) {
            if (o.error) {
                *result = Fail(SubscribeResult::kServerError, Format(texts::kApeError, text.c_str()));
                return Round::kEnd;
            }
            if (o.data) ui::Log(std::string_view(texts::kDataReceived));
            HandOff(session_, o.data);
        }
    }
    if (!answered) {
        if (silenceFails) {
            *result = Fail(SubscribeResult::kSilent, texts::kNothingReceived);
            return Round::kEnd;
        }
        return Round::kNextPoll;
    }
    // No poll left to wait for: the next one is sent on the other client.
    if (!outstanding_[0] && !outstanding_[1]) return Round::kNextPoll;
    return Round::kWaitMore;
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
