#include "kserver/PushProtocol.h"

#include <json/json.h>
#include <openssl/crypto.h>

#include <ctime>
#include <memory>

#include "common/protocol/Protocol.h"
#include "common/text/TextUtil.h"
#include "kserver/PushHub.h"
#include "kserver/ServiceStore.h"

namespace lintara::kserver {
namespace {

constexpr int kMaxCommandsPerPost = 8;

Json::Value Answer(const char* raw, Json::Value data) {
    Json::Value v(Json::objectValue);
    v["raw"] = raw;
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

std::string Text(const Json::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    return {};
}

}  // namespace

PushProtocol::PushProtocol(ServiceStore& store, PushHub& hub, int holdSeconds, Logger log)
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
    if (request.isObject()) {
        Json::Value one(Json::arrayValue);
        one.append(request);
        request = one;
    }
    if (request.empty() || request.size() > kMaxCommandsPerPost) {
        out->append(Error("001", "BAD_PARAMS"));
        return std::nullopt;
    }
    return request;
}

std::string PushProtocol::Handle(std::string_view body, std::string_view peerAddr) {
    Json::Value out(Json::arrayValue);
    std::optional<Json::Value> request = ReadCommands(body, &out);
    if (!request) return Write(out);
    bool held = false;  // one post holds its thread for one hold time at most
    for (const Json::Value& command : *request) {
        if (!command.isObject() || !command["cmd"].isString()) {
            out.append(Error("003", "BAD_CMD"));
            continue;
        }
        const std::string cmd = command["cmd"].asString();
        const Json::Value& params = command["params"];
        const std::string sessid = Text(command["sessid"]);
        if (cmd == "CONNECT") {
            out.append(Connect(params, peerAddr));
        } else if (cmd == "JOIN") {
            out.append(Join(params, sessid));
        } else if (cmd == "CHECK") {
            Check(sessid, held ? std::chrono::seconds(0) : std::chrono::seconds(holdSeconds_), &out);
            held = true;
        } else {
            out.append(Error("003", "BAD_CMD"));
        }
    }
    return Write(out);
}

Json::Value PushProtocol::Connect(const Json::Value& params, std::string_view peerAddr) {
    std::string name = params.isObject() ? Text(params[protocol::kConnectUserParam]) : std::string();
    const std::string check = params.isObject() ? Text(params[protocol::kConnectCheckParam]) : std::string();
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
    if (!sameLogin || account->loginAddr != peerAddr) {
        if (log_)
            log_("push: CONNECT refused for " + name + " from " + std::string(peerAddr) +
                 (sameLogin ? ": another address than its login's" : ": not its current login"));
        return Error("004", "BAD_SESSID");
    }
    std::string newSession = hub_.Connect(account->id, account->loginGen, account->pushFrom);
    if (newSession.empty()) return Error("500", "SERVER_ERROR");
    Json::Value data(Json::objectValue);
    data["sessid"] = newSession;
    if (log_) log_("push: CONNECT " + name);
    return Answer("LOGIN", std::move(data));
}

Json::Value PushProtocol::Join(const Json::Value& params, const std::string& sessid) {
    std::string channel = params.isObject() ? Text(params["channels"]) : std::string();
    if (!hub_.Valid(sessid)) return Error("004", "BAD_SESSID");
    if (channel.empty()) return Error("001", "BAD_PARAMS");
    Json::Value data(Json::objectValue);
    data["pipe"]["casttype"] = "multi";
    data["pipe"]["properties"]["name"] = channel;
    return Answer("CHANNEL", std::move(data));
}

void PushProtocol::Check(const std::string& sessid, std::chrono::seconds hold, Json::Value* out) {
    auto result = hub_.Check(sessid, hold);
    switch (result.status) {
        case PushHub::CheckStatus::BadSession:
            out->append(Error("004", "BAD_SESSID"));
            break;
        case PushHub::CheckStatus::Idle: {
            Json::Value data(Json::objectValue);
            data["value"] = "null";
            out->append(Answer("CLOSE", std::move(data)));
            break;
        }
        case PushHub::CheckStatus::Data:
            for (std::string& packet : result.packets) out->append(Answer("DATA", Json::Value(packet)));
            break;
    }
}

}  // namespace lintara::kserver
