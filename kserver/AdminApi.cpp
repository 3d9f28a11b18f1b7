/*
 * Serves the admin endpoints as single-line JSON. Handle checks for a configured token, a loopback
 * peer and a matching request token, then routes by path and method. The handlers read and change
 * the Store, publish packets through the PushHub, defer watch registrations through the
 * CommandHandler or grow the demo site. Request bodies must be JSON objects parsed with a nesting
 * limit, and every failure answers with an "error" member. ApplyPushedChange applies a pushed
 * packet's effect on watch states and quota to the Store; Push calls it before publishing the same
 * packet text.
 */
#include "kserver/AdminApi.h"

#include <json/json.h>

#include <ctime>
#include <memory>

#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "kserver/CommandHandler.h"
#include "kserver/Credentials.h"
#include "kserver/DemoSite.h"
#include "kserver/PushHub.h"
#include "kserver/ServiceConstants.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {
namespace {

WebAnswer Json(int status, const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // Every answer is one compact JSON line ending in a newline.
    return {status, "application/json", Json::writeString(builder, v) + "\n"};
}

WebAnswer Fail(int status, const std::string& why) {
    Json::Value v(Json::objectValue);
    v["error"] = why;
    return Json(status, v);
}

std::optional<Json::Value> ParseBody(const std::string& body) {
    Json::CharReaderBuilder builder;
    // stackLimit caps nesting at 32 levels; a well-formed body whose top level is not an object is
    // refused like a parse error.
    builder["stackLimit"] = 32;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), &v, &errors) || !v.isObject()) return std::nullopt;
    } catch (const Json::Exception&) {
        return std::nullopt;  // nesting beyond the stack limit throws
    }
    return v;
}

// Scalars become text: strings stay as they are, integers become decimal (negative ones included),
// and true and false become "1" and "0"; any other value gives an empty string.
std::string AsText(const Json::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    if (v.isBool()) return v.asBool() ? "1" : "0";
    return {};
}

std::optional<uint64_t> UserOf(const std::string& text) {
    // Only digit strings reach ParseUint64, so "+5" or " 5" names no user.
    if (!text::IsAllDigits(text)) return std::nullopt;
    return text::ParseUint64(text);
}

Json::Value PacketObject(const std::string& packet) {
    Json::Value v(Json::objectValue);
    KStrPackerParser parser;
    parser.Load(packet);
    for (const auto& [name, value] : parser.Fields()) v[name] = value;
    return v;
}

// A name the packet text can carry: no ":", "(" or ";", at most 255 bytes.
bool PacketName(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name.find_first_of(":(;") == std::string::npos;
}

std::optional<int64_t> ParseCents(const std::string& text) {
    // "12", "12.5", "12.50"; no sign, at most two decimals.
    size_t dot = text.find('.');
    // "12.5" splits into "12" and "5", the fraction pads to "50", and the result is 1250 cents;
    // "12" has no dot, so whole is all the text and the result is 1200. At most twelve whole
    // digits keep the product inside int64, and "12.505" fails on its three decimals.
    std::string whole = text.substr(0, dot), frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (!text::IsAllDigits(whole) || whole.size() > 12 || frac.size() > 2 || (!frac.empty() && !text::IsAllDigits(frac)))
        return std::nullopt;
    while (frac.size() < 2) frac += '0';
    return *text::ParseInt(whole) * 100 + *text::ParseInt(frac);
}

}  // namespace

bool IsLoopback(const std::string& address) {
    // The peer text is matched by prefix (rfind at 0): any 127.x.y.z, exactly ::1, or an
    // IPv4-mapped 127 address.
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

void ApplyPushedChange(Store& store, uint64_t userId, int type, const std::string& body) {
    KStrPackerParser packet;
    // A packet that does not load changes nothing. The id helper reads a named field as a decimal
    // id and yields none when the field is absent or not all digits.
    if (packet.Load(body) != 0) return;
    auto id = [&](const std::string& name) -> std::optional<uint64_t> {
        auto f = packet.Field(name);
        return f ? UserOf(std::string(*f)) : std::nullopt;
    };
    constexpr int kDisabled = watchstate::kSwitchedOff, kRemoved = watchstate::kRemoved;
    switch (type) {
        case pushed::kWatchRemoved:
            if (auto w = id("PathId")) store.SetWatchState(userId, *w, kRemoved, 0);
            break;
        case pushed::kWatchesSwitched:
            // Switched watches come as numbered pairs PathId0/e0, PathId1/e1, and so on; the loop
            // stops at the first index missing either field. A nonzero eN passes kDisabled as
            // SetWatchState's fourth argument, a zero one as its third.
            for (int i = 0;; ++i) {
                auto w = id("PathId" + std::to_string(i));
                auto e = packet.Field("e" + std::to_string(i));
                if (!w || !e) break;
                if (text::AtoiPrefix(*e) != 0)
                    store.SetWatchState(userId, *w, 0, kDisabled);
                else
                    store.SetWatchState(userId, *w, kDisabled, 0);
            }
            break;
        case pushed::kWatchesRemoved:
            // Removed watches are numbered PathId0, PathId1, and so on, and the loop stops at the
            // first gap.
            for (int i = 0;; ++i) {
                auto w = id("PathId" + std::to_string(i));
                if (!w) break;
                store.SetWatchState(userId, *w, kRemoved, 0);
            }
            break;
        case pushed::kQuota: {
            unsigned long long start = 0;
            int days = 0, count = 0;
            std::string lii(packet.FieldOr("lii"));
            // lii is "start,days,count" and all three must parse: "100,30,5" sets start 100, 30
            // days and a count of 5, while "100,30" leaves the quota unchanged.
            if (std::sscanf(lii.c_str(), "%llu,%d,%d", &start, &days, &count) == 3)
                store.SetQuota(userId, static_cast<int64_t>(start), days, count);
            break;
        }
        default:
            break;
    }
}

AdminApi::AdminApi(Store& store, PushHub& hub, CommandHandler& commands, DemoSite& demo, std::string token)
    : store_(store), hub_(hub), commands_(commands), demo_(demo), token_(std::move(token)) {}

WebAnswer AdminApi::Handle(const WebRequest& request) {
    // Each of the three gates answers 403, in this order: no configured token disables every
    // endpoint, a non-loopback peer is refused before any token comparison, and then SameSecret
    // compares the tokens.
    if (token_.empty()) return Fail(403, "admin endpoints are disabled (no admin token set)");
    if (!IsLoopback(request.peer)) return Fail(403, "admin endpoints answer only on this machine");
    if (!SameSecret(request.token, token_)) return Fail(403, "wrong or missing X-Admin-Token");
    // Routing matches the exact path and treats any method other than POST as a read; a known path
    // with the wrong method falls through to 404.
    const std::string& p = request.path;
    const bool post = request.method == "POST";
    if (p == "/admin/push" && post) return Push(request);
    if (p == "/admin/watches" && !post) return Watches(request);
    if (p == "/admin/account" && !post) return Account(request);
    if (p == "/admin/balance" && post) return Balance(request);
    if (p == "/admin/defer-watches" && post) return Defer(request);
    if (p == "/admin/crash-reports" && !post) return CrashReports(request);
    if (p == "/admin/demo-grow" && post) {
        Json::Value v(Json::objectValue);
        v["items"] = demo_.Grow();
        return Json(200, v);
    }
    return Fail(404, "no such admin endpoint");
}

WebAnswer AdminApi::Push(const WebRequest& request) {
    auto body = ParseBody(request.body);
    if (!body) return Fail(400, "the body must be a JSON object");
    // user may be a JSON string or a number and must name an existing account.
    auto user = UserOf(AsText((*body)["user"]));
    if (!user || !store_.FindAccount(*user)) return Fail(404, "no such user");
    const Json::Value& fields = (*body)["fields"];
    const Json::Value& items = (*body)["items"];
    // fields must be an object and items, when present, an array; both cases share one message.
    if (!fields.isObject() || (!items.isNull() && !items.isArray())) return Fail(400, "fields must be an object");
    std::string typeText = AsText(fields["type"]);
    auto type = text::ParseInt(typeText);
    if (!type) return Fail(400, "fields.type must be a number");

    // The whole packet is built and checked before anything is applied, so a bad field or item
    // name returns 400 with no Store change and nothing published.
    KStrPacker packet;
    for (const std::string& name : fields.getMemberNames()) {
        if (!PacketName(name)) return Fail(400, "field names must not hold ':', '(' or ';'");
        if (name == "lastId") continue;  // the service numbers its packets
        packet.AddBytes(name.c_str(), AsText(fields[name]));
    }
    if (items.isArray()) {
        for (const Json::Value& item : items) {
            if (!item.isObject()) return Fail(400, "every item must be an object");
            for (const std::string& name : item.getMemberNames()) {
                if (!PacketName(name + "0")) return Fail(400, "field names must not hold ':', '(' or ';'");
                std::string value = AsText(item[name]);
                packet.AddSameField(name.c_str(), value.data(), static_cast<int>(value.size()));
            }
        }
    }
    std::string text = packet.TakeText();
    // The Store change comes before Publish, so a 500 from a failed publish is returned after the
    // Store has already changed.
    ApplyPushedChange(store_, *user, static_cast<int>(*type), text);
    auto lastId = hub_.Publish(*user, static_cast<int>(*type), text);
    if (!lastId) return Fail(500, "the packet could not be stored");
    Json::Value out(Json::objectValue);
    out["lastId"] = Json::UInt64(*lastId);
    return Json(200, out);
}

WebAnswer AdminApi::Watches(const WebRequest& request) {
    auto it = request.params.find("user");
    auto user = it == request.params.end() ? std::nullopt : UserOf(it->second);
    if (!user || !store_.FindAccount(*user)) return Fail(404, "no such user");
    Json::Value list(Json::arrayValue);
    for (const Watch& w : store_.Watches(*user)) {
        Json::Value v(Json::objectValue);
        v["id"] = Json::UInt64(w.id);
        v["name"] = w.name;
        v["displayUrl"] = w.displayUrl;
        v["indexUrl"] = w.indexUrl;
        v["shortcut"] = w.shortcut;
        v["state"] = w.state;
        // uc is the number of watches WatchesOfPath returns for this watch's plain path text; that
        // call takes no user id.
        v["uc"] = Json::UInt64(store_.WatchesOfPath(w.pathPlain).size());
        // The hash goes out as decimal text, not as a JSON number.
        v["hash"] = std::to_string(w.hash);
        v["recommended"] = w.recommended;
        v["pathText"] = w.pathPlain;
        v["path"] = PacketObject(w.pathPlain);
        v["addition"] = PacketObject(w.additionPlain);
        list.append(v);
    }
    Json::Value out(Json::objectValue);
    out["user"] = Json::UInt64(*user);
    out["watches"] = list;
    return Json(200, out);
}

WebAnswer AdminApi::Account(const WebRequest& request) {
    std::optional<kserver::Account> account;
    // user takes precedence over name; a user value that is not all digits gives 404 without
    // trying name.
    if (auto it = request.params.find("user"); it != request.params.end()) {
        if (auto id = UserOf(it->second)) account = store_.FindAccount(*id);
    } else if (auto name = request.params.find("name"); name != request.params.end()) {
        account = store_.FindAccountByName(name->second);
    }
    if (!account) return Fail(404, "no such user");
    const int64_t now = std::time(nullptr);
    Json::Value v(Json::objectValue);
    v["id"] = Json::UInt64(account->id);
    v["name"] = account->name;
    v["email"] = account->email;
    v["phone"] = account->phone;
    v["balance"] = MoneyText(account->balanceCents);
    v["li"] = account->li;
    // lii uses the same "start,days,count" form that ApplyPushedChange parses from pushed quota
    // packets.
    v["lii"] = text::Format("%lld,%d,%d", static_cast<long long>(account->liiStart), account->liiDays,
                            account->liiCount);
    v["limit"] = account->Limit(now);
    v["loggedIn"] = !account->check.empty();
    v["watches"] = Json::UInt64(store_.Watches(account->id).size());
    // smsCode is JSON null when no code is pending at the current time.
    auto code = store_.PendingSmsCode(account->id, now);
    v["smsCode"] = code ? Json::Value(*code) : Json::Value();
    return Json(200, v);
}

WebAnswer AdminApi::Balance(const WebRequest& request) {
    auto body = ParseBody(request.body);
    if (!body) return Fail(400, "the body must be a JSON object");
    auto user = UserOf(AsText((*body)["user"]));
    auto cents = ParseCents(AsText((*body)["balance"]));
    // Both values must be valid before the Store is touched; "12.50" and "12.5" both set 1250
    // cents, and SetBalance returning false means there is no such account.
    if (!user || !cents) return Fail(400, "user and balance (e.g. \"12.50\") are required");
    if (!store_.SetBalance(*user, *cents)) return Fail(404, "no such user");
    Json::Value out(Json::objectValue);
    out["ok"] = true;
    return Json(200, out);
}

WebAnswer AdminApi::Defer(const WebRequest& request) {
    auto body = ParseBody(request.body);
    if (!body) return Fail(400, "the body must be a JSON object");
    auto user = UserOf(AsText((*body)["user"]));
    auto count = text::ParseInt(AsText((*body)["count"]));
    // count must be 0 to 1000 inclusive. The account is checked after the values, so bad input is
    // 400 even for an unknown user.
    if (!user || !count || *count < 0 || *count > 1000) return Fail(400, "user and count are required");
    if (!store_.FindAccount(*user)) return Fail(404, "no such user");
    commands_.DeferWatchRegistrations(*user, static_cast<int>(*count));
    Json::Value out(Json::objectValue);
    out["ok"] = true;
    return Json(200, out);
}

WebAnswer AdminApi::CrashReports(const WebRequest& request) {
    // Reports are kept under the id the client sent, which need not be a current account.
    auto it = request.params.find("user");
    auto user = it == request.params.end() ? std::nullopt : UserOf(it->second);
    // Here a missing or non-digit user is 400, not 404, because no account lookup takes place.
    if (!user) return Fail(400, "user=ID is required");
    Json::Value list(Json::arrayValue);
    for (const StoredCrashReport& r : store_.CrashReports(*user)) {
        Json::Value v(Json::objectValue);
        v["id"] = Json::UInt64(r.id);
        v["created"] = Json::Int64(r.created);
        v["data"] = r.body;
        list.append(v);
    }
    Json::Value out(Json::objectValue);
    out["user"] = Json::UInt64(*user);
    out["reports"] = list;
    return Json(200, out);
}

}  // namespace lintara::kserver
