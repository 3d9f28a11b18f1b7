/*
 * Test-side client for kserver that builds libcurl requests and reads their answers. Perform
 * applies the shared options and gathers the body and headers; PostForm, PostRaw and Get each set
 * up one request for it. Command adds the routing fields and parses the reply with Table.
 * RegisterAndLogin, RegisterWatch and WatchPacket build on Command for account and watch setup.
 * Push and its CONNECT and CHECK wrappers post JSON to the push URL. The admin helpers send the
 * admin token header and return the body and status.
 */
#include "tests/support/ServiceTestClient.h"

#include <curl/curl.h>
#include <json/json.h>

#include <map>
#include <memory>

#include "common/cipher/PipeCipher.h"
#include "common/packets/KResponseParser.h"
#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "kserver/Credentials.h"

namespace lintara::kserver::testing {
namespace {

// These deleters let unique_ptr free curl handles, MIME bodies and header lists on every return
// path.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Returning the full byte count tells libcurl the data was taken. Any other count would abort the
// transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Lines without a colon, such as the status line, are skipped. A repeated header name keeps its
// last value. For example, "Content-Type:  text/html\r\n" is stored as "Content-Type" →
// "text/html".
size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
    const std::string_view line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        (*static_cast<std::map<std::string, std::string>*>(out))[std::string(line.substr(0, colon))] = std::string(value);
    }
    return size * count;
}

// Whatever the caller configured on the handle (a MIME or raw body) is kept, and only the shared
// options are set here. reply.status stays 0 unless the transfer completes, although body may
// still hold partial data.
HttpReply Perform(CURL* curl, const std::string& url, long timeoutMs, const std::vector<std::string>& headers) {
    HttpReply reply;
    std::unique_ptr<curl_slist, ListDeleter> list;
    // An "Expect:" header with no value stops libcurl from sending Expect: 100-continue on posts.
    // The caller's headers are appended after it.
    curl_slist* raw = curl_slist_append(nullptr, "Expect:");
    for (const std::string& h : headers) raw = curl_slist_append(raw, h.c_str());
    list.reset(raw);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Ignores proxy settings from the environment, so loopback test servers are reached directly.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace

ServiceAt::ServiceAt(const KServer& server) : base(server.BaseUrl()), push(server.PushUrl()) {}

ServiceAt::ServiceAt(const std::string& host, int port, int pushPort)
    : base("http://" + host + ":" + std::to_string(port)), push("http://" + host + ":" + std::to_string(pushPort)) {}

// lastOctet picks the host 127.0.5.lastOctet, so each caller can use its own loopback address.
KServerOptions TestOptions(int lastOctet) {
    KServerOptions o;
    o.host = "127.0.5." + std::to_string(lastOctet);
    o.port = 0;
    o.dbPath = ":memory:";
    o.adminToken = kAdminToken;
    o.holdSeconds = 2;
    o.threads = 16;
    // Some suites register a hundred accounts from one address.
    o.limits.registrationsPerWindow = 1000;
    // Hashing at libsodium's interactive limits would make each login of a suite cost 64 MiB.
    o.login.cost = PasswordCost::Minimum();
    // Suites try wrong passwords on purpose, all from one address; the waits are tested apart.
    o.login.freeFailures = 1000;
    return o;
}

HttpReply PostForm(const std::string& url, const Fields& fields, long timeoutMs) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl.get()));
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, name.c_str());
        // The value is passed with its size, so bytes such as NULs inside packets are kept.
        curl_mime_data(part, value.data(), value.size());
    }
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
    return Perform(curl.get(), url, timeoutMs, {});
}

HttpReply PostRaw(const std::string& url, const std::string& body, long timeoutMs,
                  const std::vector<std::string>& headers) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    // libcurl reads body in place during the transfer, which fits because body outlives Perform.
    // The explicit size keeps embedded NUL bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return Perform(curl.get(), url, timeoutMs, headers);
}

// Uses a fixed 10 s timeout.
HttpReply Get(const std::string& url, const std::vector<std::string>& headers) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    return Perform(curl.get(), url, 10000, headers);
}

// parser.Load returns a nonzero code on failure, and that code is reported under the key "<parse>"
// instead of fields.
std::map<std::string, std::string> Table(const HttpReply& reply) {
    KResponseParser parser;
    int rc = parser.Load(reply.body);
    if (rc != 0) return {{"<parse>", std::to_string(rc)}};
    return {parser.Fields().begin(), parser.Fields().end()};
}

std::map<std::string, std::string> Packet(const std::string& text) {
    KStrPackerParser parser;
    int rc = parser.Load(text);
    if (rc != 0) return {{"<parse>", std::to_string(rc)}};
    return {parser.Fields().begin(), parser.Fields().end()};
}

// The routing fields come first, then the caller's fields in their order. "%.8d" zero-pads, so
// command 14 is sent as "00000014".
std::map<std::string, std::string> Command(const ServiceAt& server, int command, const Fields& fields) {
    Fields all = {{"idPlugin", text::Format("%.8d", 5701)}, {"iCmd", text::Format("%.8d", command)}, {"WXR", "1.0"}};
    all.insert(all.end(), fields.begin(), fields.end());
    return Table(PostForm(server.Service(), all));
}

// Command 14 returns idUser and pass, and PasswordForm turns pass into the form used for command
// 15. A failed step leaves empty strings, because operator[] on the maps inserts "".
Login RegisterAndLogin(const ServiceAt& server) {
    Login login;
    auto reg = Command(server, 14, {});
    login.id = reg["idUser"];
    login.form = PasswordForm(reg["pass"]);
    login.answer = Command(server, 15, {{"id", login.id}, {"pass", login.form}, {"lastId", "18446744073709551615"}});
    login.check = login.answer["check"];
    return login;
}

std::string WatchPacket(const std::string& name, const std::string& pathContent, const std::string& userId) {
    WatchSpec spec;
    spec.name = name;
    spec.pathContent = pathContent;
    return WatchPacket(spec, userId);
}

// Both inner packets are enciphered with the one state made here, addition first and then path,
// and are then stored as byte fields of the outer packet.
std::string WatchPacket(const WatchSpec& spec, const std::string& userId) {
    auto cipher = cipher::MakeCipherState();
    KStrPacker path;
    path.AddField("IndexURL", spec.indexUrl.c_str(), 0, 1);
    path.AddField("iMethod", std::to_string(spec.method).c_str(), 0, 1);
    path.AddBytes("PathContent", spec.pathContent);
    path.AddField("cp", "2", 0, 1);
    if (spec.noTitleDup) path.AddField("noTitleDup", "1", 0, 1);
    KStrPacker addition;
    for (const char* t : {"first", "middle", "last"}) addition.AddSameField("Title", t, 0);
    addition.AddField("cc", "3", 0, 1);
    addition.AddField("big", "0", 0, 1);
    // The trailing NUL is appended as a character, because a string literal would end there.
    // AddBytes then keeps it as part of the value.
    std::string displayUrl = std::string("http://news.example/") + '\0';
    // Fields in name order, as the client forwards them, then idUser.
    KStrPacker watch;
    watch.AddBytes("DisplayURL0", displayUrl);
    watch.AddBytes("IndexURL0", spec.indexUrl);
    watch.AddBytes("Name0", spec.name);
    watch.AddBytes("PathCount", "1");
    watch.AddField("ShortCut0", "", 0, 1);
    watch.AddBytes("addition0", cipher::EncipherPacket(cipher, addition.GetText()));
    watch.AddBytes("path0", cipher::EncipherPacket(cipher, path.GetText()));
    watch.AddField("idUser", userId.c_str(), 0, 1);
    return watch.TakeText();
}

std::map<std::string, std::string> RegisterWatch(const ServiceAt& server, const Login& login,
                                                 const std::string& pathContent) {
    return Command(server, 6,
                   {{"id", login.id}, {"check", login.check}, {"Data0", WatchPacket("新闻", pathContent, login.id)}});
}

std::map<std::string, std::string> RegisterWatch(const ServiceAt& server, const Login& login, const WatchSpec& spec) {
    return Command(server, 6, {{"id", login.id}, {"check", login.check}, {"Data0", WatchPacket(spec, login.id)}});
}

// A failed transfer, a body that does not parse, or JSON that is not an array all give an empty
// vector.
std::vector<PushObject> Push(const ServiceAt& server, const std::string& body, long timeoutMs) {
    HttpReply reply = PostRaw(server.push + "/0/?", body, timeoutMs);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    std::vector<PushObject> out;
    if (!reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &root, &errors) || !root.isArray())
        return out;
    for (const Json::Value& v : root) {
        PushObject o;
        o.raw = v["raw"].asString();
        // hasString tells a string data that is "" apart from data that is missing or not a
        // string. sessid is set only when data is an object with a string sessid.
        o.hasString = v["data"].isString();
        if (o.hasString) o.data = v["data"].asString();
        if (v["data"].isObject() && v["data"]["sessid"].isString()) o.sessid = v["data"]["sessid"].asString();
        out.push_back(o);
    }
    return out;
}

std::vector<PushObject> ConnectAnswer(const ServiceAt& server, const std::string& userId, const std::string& check) {
    // With check "c1" and userId "u1", the body is
    // [{"chl":1,"cmd":"CONNECT","params":{"check":"c1","name":"u1"}}\n]. An empty check leaves the
    // check member out.
    const std::string withCheck = check.empty() ? std::string() : "\"check\":\"" + check + "\",";
    return Push(server, "[{\"chl\":1,\"cmd\":\"CONNECT\",\"params\":{" + withCheck + "\"name\":\"" + userId + "\"}}\n]");
}

std::string Connect(const ServiceAt& server, const std::string& userId, const std::string& check) {
    auto answer = ConnectAnswer(server, userId, check);
    // Only the first answer object is read, so an empty answer or a first object without sessid
    // gives "".
    return answer.empty() ? std::string() : answer[0].sessid;
}

std::vector<PushObject> Check(const ServiceAt& server, const std::string& sessid, int chl) {
    return Push(server, "[{\"chl\":" + std::to_string(chl) + ",\"cmd\":\"CHECK\",\"sessid\":\"" + sessid + "\"}]");
}

// status may be null. When given, it receives the HTTP status, or 0 if the transfer failed.
std::string AdminPost(const ServiceAt& server, const std::string& path, const std::string& json, long* status) {
    HttpReply r = PostRaw(server.base + path, json, 10000,
                          {"X-Admin-Token: " + std::string(kAdminToken), "Content-Type: application/json"});
    if (status) *status = r.status;
    return r.body;
}

std::string AdminGet(const ServiceAt& server, const std::string& pathAndQuery, long* status) {
    HttpReply r = Get(server.base + pathAndQuery, {"X-Admin-Token: " + std::string(kAdminToken)});
    if (status) *status = r.status;
    return r.body;
}

}  // namespace lintara::kserver::testing
