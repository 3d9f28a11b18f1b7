#include "kserver/PushProtocol.h"

#include <json/json.h>

#include <ctime>
#include <memory>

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

std::string PushProtocol::Handle(std::string_view body, std::string_view peerAddr) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 32;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value request;
    std::string errors;
    Json::Value out(Json::arrayValue);
    bool parsed = false;
    try {
        parsed = reader->parse(body.data(), body.data() + body.size(), &request, &errors);
    } catch (const Json::Exception&) {
        parsed = false;  // the reader throws instead of failing when nesting is too deep
    }
    if (!parsed || !(request.isArray() || request.isObject())) {
        out.append(Error("005", "BAD_JSON"));
        return Write(out);
    }
    if (request.isObject()) {
        Json::Value one(Json::arrayValue);
        one.append(request);
        request = one;
    }
    if (request.empty() || request.size() > kMaxCommandsPerPost) {
        out.append(Error("001", "BAD_PARAMS"));
        return Write(out);
    }

    bool held = false;  // one post holds its thread for one hold time at most
    for (const Json::Value& command : request) {
        if (!command.isObject() || !command["cmd"].isString()) {
            out.append(Error("003", "BAD_CMD"));
            continue;
        }
        const std::string cmd = command["cmd"].asString();
        const Json::Value& params = command["params"];
        const std::string sessid = Text(command["sessid"]);

        if (cmd == "CONNECT") {
            std::string name = params.isObject() ? Text(params["name"]) : std::string();
            auto id = text::IsAllDigits(name) ? text::ParseUint64(name) : std::nullopt;
            auto account = id ? store_.FindAccount(*id) : std::nullopt;
            // The protocol carries only the user id, so the session is tied to a current
            // login of that account from the same address.
            if (!account || account->check.empty() || account->loginAddr != peerAddr) {
                if (log_) log_("push: CONNECT refused for " + name + " from " + std::string(peerAddr));
                out.append(Error("006", "BAD_NICK"));
                continue;
            }
            std::string newSession = hub_.Connect(account->id, account->loginGen, account->pushFrom);
            if (newSession.empty()) {
                out.append(Error("500", "SERVER_ERROR"));
                continue;
            }
            Json::Value data(Json::objectValue);
            data["sessid"] = newSession;
            out.append(Answer("LOGIN", std::move(data)));
            if (log_) log_("push: CONNECT " + name);
        } else if (cmd == "JOIN") {
            std::string channel = params.isObject() ? Text(params["channels"]) : std::string();
            if (!hub_.Valid(sessid)) {
                out.append(Error("004", "BAD_SESSID"));
            } else if (channel.empty()) {
                out.append(Error("001", "BAD_PARAMS"));
            } else {
                Json::Value data(Json::objectValue);
                data["pipe"]["casttype"] = "multi";
                data["pipe"]["properties"]["name"] = channel;
                out.append(Answer("CHANNEL", std::move(data)));
            }
        } else if (cmd == "CHECK") {
            auto result = hub_.Check(sessid, held ? std::chrono::seconds(0) : std::chrono::seconds(holdSeconds_));
            held = true;
            switch (result.status) {
                case PushHub::CheckStatus::BadSession:
                    out.append(Error("004", "BAD_SESSID"));
                    break;
                case PushHub::CheckStatus::Idle: {
                    Json::Value data(Json::objectValue);
                    data["value"] = "null";
                    out.append(Answer("CLOSE", std::move(data)));
                    break;
                }
                case PushHub::CheckStatus::Data:
                    for (std::string& packet : result.packets) out.append(Answer("DATA", Json::Value(packet)));
                    break;
            }
        } else {
            out.append(Error("003", "BAD_CMD"));
        }
    }
    return Write(out);
}

}  // namespace lintara::kserver
