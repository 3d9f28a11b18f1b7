/*
 * Turns one POST body into a JSON array of answers. ReadCommands parses and bounds the command
 * list, and Continue walks it through a shared Post that holds the output and the position. A
 * CHECK hands the post to the hub, whose callback appends the result and resumes Continue, so one
 * post's commands may run across several threads and the reply is sent once at the end. PollLink
 * ties a held CHECK to its connection, so whichever of hold and close comes second cancels the
 * ticket. HandleNow wraps Handle with a condition variable for callers without an event loop.
 */
#include "kserver/PushProtocol.h"

#include <json/json.h>
#include <openssl/crypto.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <utility>

#include "common/protocol/Protocol.h"
#include "common/text/TextUtil.h"
#include "kserver/PushHub.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {
namespace {

// A post with more commands than this is refused whole with BAD_PARAMS; none of its commands run.
constexpr int kMaxCommandsPerPost = 8;

Json::Value Answer(const char* raw, Json::Value data) {
    Json::Value v(Json::objectValue);
    v["raw"] = raw;
    // Seconds since the epoch, sent as a string rather than as a JSON number.
    v["time"] = std::to_string(std::time(nullptr));
    v["data"] = std::move(data);
    return v;
}

Json::Value Error(const char* code, const char* value) {
    Json::Value data(Json::objectValue);
    data["code"] = code;
    data["value"] = value;
    return Answer("ERR", std::move(data));
}

std::string Write(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, v);
}

// Accepts a string or an unsigned integer, so a sessid or user given as 42 becomes "42"; negative
// numbers, objects and absent members give an empty string, which callers treat as missing.
std::string Text(const Json::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    return {};
}

}  // namespace

PushProtocol::PushProtocol(Store& store, PushHub& hub, int holdSeconds, Logger log)
    : store_(store), hub_(hub), holdSeconds_(holdSeconds), log_(std::move(log)) {}

std::optional<Json::Value> PushProtocol::ReadCommands(std::string_view body, Json::Value* out) const {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 32;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value request;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(body.data(), body.data() + body.size(), &request, &errors);
    } catch (const Json::Exception&) {
        parsed = false;  // the reader throws instead of failing when nesting is too deep
    }
    if (!parsed || !(request.isArray() || request.isObject())) {
        out->append(Error("005", "BAD_JSON"));
        return std::nullopt;
    }
    // A single command object is wrapped in a one-element array so both forms take the same path
    // below.
    if (request.isObject()) {
        Json::Value one(Json::arrayValue);
        one.append(request);
        request = one;
    }
    // An empty array is refused just like one with nine commands.
    if (request.empty() || request.size() > kMaxCommandsPerPost) {
        out->append(Error("001", "BAD_PARAMS"));
        return std::nullopt;
    }
    return request;
}

// The ticket is taken under the lock so a later Holding sees closed_ and cancels its own ticket;
// Cancel itself runs outside the lock.
void PollLink::Close(PushHub& hub) {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ticket = std::exchange(ticket_, 0);
    }
    if (ticket) hub.Cancel(ticket);
}

// If Close came first, nobody will cancel this hold later, so it is cancelled here at once.
bool PollLink::Holding(PushHub& hub, uint64_t ticket) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            ticket_ = ticket;
            return true;
        }
    }
    hub.Cancel(ticket);
    return false;
}

struct PushProtocol::Post {
    Json::Value commands;
    Json::Value out{Json::arrayValue};
    // Index of the next command to run; Continue advances it before running a command, so a
    // resumed Continue starts after the command that paused it.
    Json::ArrayIndex next = 0;
    bool held = false;  // one post holds for one hold time at most
    std::string peer;
    std::shared_ptr<PollLink> link;
    Reply reply;
};

void PushProtocol::Handle(std::string_view body, std::string_view peerAddr, std::shared_ptr<PollLink> link,
                          Reply reply, bool mayBlock) {
    // Shared so the hub's callback and worker jobs keep the post alive after Handle has returned.
    auto post = std::make_shared<Post>();
    post->peer = std::string(peerAddr);
    post->link = std::move(link);
    post->reply = std::move(reply);
    std::optional<Json::Value> request = ReadCommands(body, &post->out);
    if (!request) {
        post->reply(Write(post->out));
        return;
    }
    post->commands = std::move(*request);
    Continue(std::move(post), mayBlock);
}

// The reply may arrive in this thread before the wait starts; the predicate on `answer` covers
// that case.
std::string PushProtocol::HandleNow(std::string_view body, std::string_view peerAddr) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> answer;
    Handle(body, peerAddr, std::make_shared<PollLink>(), [&](std::string a) {
        std::lock_guard lock(m);
        answer = std::move(a);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
    return *answer;
}

void PushProtocol::Continue(std::shared_ptr<Post> post, bool mayBlock) {
    while (post->next < post->commands.size()) {
        // A command that is not an object with a string "cmd" gets BAD_CMD and the loop goes on
        // with the next one.
        const Json::Value& command = post->commands[post->next++];
        if (!command.isObject() || !command["cmd"].isString()) {
            post->out.append(Error("003", "BAD_CMD"));
            continue;
        }
        const std::string cmd = command["cmd"].asString();
        const Json::Value& params = command["params"];
        const std::string sessid = Text(command["sessid"]);
        if (cmd == "CONNECT") {
            if (!mayBlock) {
                --post->next;  // taken again where it may read the store
                hub_.Run([this, post] { Continue(post, true); });
                return;
            }
            post->out.append(Connect(params, post->peer));
        } else if (cmd == "JOIN") {
            post->out.append(Join(params, sessid));
        } else if (cmd == "CHECK") {
            // Only the first CHECK of a post waits: with holdSeconds_ 25, the first gets 25000 ms
            // and any later CHECK gets 0, one look at the store.
            const auto hold = post->held ? std::chrono::milliseconds(0) : std::chrono::milliseconds(holdSeconds_ * 1000);
            post->held = true;
            // The answer may come at once (in this thread) or later (from another one);
            // either way the rest of the post goes on from there.
            const uint64_t ticket = hub_.Check(sessid, hold, [this, post](PushHub::CheckResult result) {
                switch (result.status) {
                    case PushHub::CheckStatus::BadSession:
                        post->out.append(Error("004", "BAD_SESSID"));
                        break;
                    case PushHub::CheckStatus::Idle: {
                        Json::Value data(Json::objectValue);
                        // The string "null", not a JSON null.
                        data["value"] = "null";
                        post->out.append(Answer("CLOSE", std::move(data)));
                        break;
                    }
                    case PushHub::CheckStatus::Data:
                        for (std::string& packet : result.packets) post->out.append(Answer("DATA", Json::Value(packet)));
                        break;
                }
                // What follows a CHECK in the same post may read the store: not in the thread
                // that happened to end the hold.
                if (post->next < post->commands.size())
                    hub_.Run([this, post] { Continue(post, true); });
                else
                    Continue(post, false);  // only the reply is left
            }, mayBlock);
            // A zero ticket means the hub already answered or refused the hold, so there is
            // nothing to cancel later. Either way this call returns here, because the callback
            // resumes the post.
            if (ticket) post->link->Holding(hub_, ticket);
            return;
        } else {
            post->out.append(Error("003", "BAD_CMD"));
        }
    }
    // Reached only when every command has run; per-command errors are collected in `out` rather
    // than ending the post.
    post->reply(Write(post->out));
}

Json::Value PushProtocol::Connect(const Json::Value& params, std::string_view peerAddr) {
    std::string name = params.isObject() ? Text(params[protocol::kConnectUserParam]) : std::string();
    const std::string check = params.isObject() ? Text(params[protocol::kConnectCheckParam]) : std::string();
    // A name that is not all digits, such as "12a", gets no id and is refused as BAD_NICK, just
    // like an unknown account.
    auto id = text::IsAllDigits(name) ? text::ParseUint64(name) : std::nullopt;
    auto account = id ? store_.FindAccount(*id) : std::nullopt;
    if (!account) {
        if (log_) log_("push: CONNECT refused for " + name + " from " + std::string(peerAddr));
        return Error("006", "BAD_NICK");
    }
    // A session belongs to the login that asks for it: its current token, from its address.
    // Anything else (no token, an old one, another machine) is a bad session, and the client
    // logs in again.
    const bool sameLogin = !account->check.empty() && check.size() == account->check.size() &&
                           CRYPTO_memcmp(check.data(), account->check.data(), check.size()) == 0;
    // The address is compared as text with the one recorded at login; an empty peerAddr from the
    // server fails it.
    if (!sameLogin || account->loginAddr != peerAddr) {
        if (log_)
            log_("push: CONNECT refused for " + name + " from " + std::string(peerAddr) +
                 (sameLogin ? ": another address than its login's" : ": not its current login"));
        return Error("004", "BAD_SESSID");
    }
    bool full = false;
    // Delivery for the new session starts after the account's pushFrom id, under its current login
    // generation.
    std::string newSession = hub_.Connect(account->id, account->loginGen, account->pushFrom, &full);
    // Checked before the empty result, since a full hub also returns an empty session id.
    if (full) {
        if (log_) log_("push: CONNECT refused for " + name + ": the push sessions are full");
        return Error("503", "SERVER_FULL");
    }
    if (newSession.empty()) return Error("500", "SERVER_ERROR");
    Json::Value data(Json::objectValue);
    data["sessid"] = newSession;
    if (log_) log_("push: CONNECT " + name);
    return Answer("LOGIN", std::move(data));
}

Json::Value PushProtocol::Join(const Json::Value& params, const std::string& sessid) {
    // The session is checked first, so a bad sessid wins over missing channels; an array given as
    // "channels" yields an empty string and BAD_PARAMS.
    std::string channel = params.isObject() ? Text(params["channels"]) : std::string();
    if (!hub_.Valid(sessid)) return Error("004", "BAD_SESSID");
    if (channel.empty()) return Error("001", "BAD_PARAMS");
    Json::Value data(Json::objectValue);
    // Only echoes the channel name back; nothing is recorded in the hub for it.
    data["pipe"]["casttype"] = "multi";
    data["pipe"]["properties"]["name"] = channel;
    return Answer("CHANNEL", std::move(data));
}

}  // namespace lintara::kserver
