#pragma once
// A client for the protocol tests that speaks to kserver only as the product's client does:
// libcurl multipart posts with the routing fields, packets for nested data, response tables
// read by KResponseParser, and raw JSON posts to the push server.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kserver/KServer.h"

namespace lintara::kserver::testing {

struct HttpReply {
    long status = 0;  // 0: the transfer failed
    std::string body;
    std::map<std::string, std::string> headers;  // the answer's, by the name as sent
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Where the service answers: a KServer in this process, or a kserver program the test runs.
struct ServiceAt {
    ServiceAt(const KServer& server);  // not explicit: the helpers take a KServer as it is
    ServiceAt(const std::string& host, int port, int pushPort = kDefaultPushPort);
    std::string base;  // http://host:port, the web pages and the admin endpoints
    std::string push;  // http://host:pushPort
    std::string Service() const { return base + "/kserver"; }
};

HttpReply PostForm(const std::string& url, const Fields& fields, long timeoutMs = 10000);
HttpReply PostRaw(const std::string& url, const std::string& body, long timeoutMs = 10000,
                  const std::vector<std::string>& headers = {});
HttpReply Get(const std::string& url, const std::vector<std::string>& headers = {});

// The service's answer as a field table; an unparsable answer gives {"<parse>": code}.
std::map<std::string, std::string> Table(const HttpReply& reply);
std::map<std::string, std::string> Packet(const std::string& text);

// One service command: idPlugin, iCmd ("%.8d"), WXR, then the fields.
std::map<std::string, std::string> Command(const ServiceAt& server, int command, const Fields& fields);

struct Login {
    std::string id, form, check;
    std::map<std::string, std::string> answer;
};

// Registers a new account and logs it in (lastId "none").
Login RegisterAndLogin(const ServiceAt& server);

// The path packet's fields of a watch.
struct WatchSpec {
    std::string name = "新闻";
    std::string indexUrl = "http://news.example/list";
    int method = 1;
    std::string pathContent;
    bool noTitleDup = false;
};

// The watch packet a client sends for a watch (path and addition enciphered as the extension
// does).
std::string WatchPacket(const WatchSpec& spec, const std::string& userId);
std::string WatchPacket(const std::string& name, const std::string& pathContent, const std::string& userId);
std::map<std::string, std::string> RegisterWatch(const ServiceAt& server, const Login& login, const WatchSpec& spec);
std::map<std::string, std::string> RegisterWatch(const ServiceAt& server, const Login& login,
                                                 const std::string& pathContent);

// Push server: the JSON answer's objects as (raw, data-string-or-empty, has-string-data).
struct PushObject {
    std::string raw;
    std::string data;
    bool hasString = false;
    std::string sessid;
};
std::vector<PushObject> Push(const ServiceAt& server, const std::string& body, long timeoutMs = 10000);
// CONNECT as the login whose token is `check` ("" sends none): its answer, and its sessid or "".
std::vector<PushObject> ConnectAnswer(const ServiceAt& server, const std::string& userId, const std::string& check);
std::string Connect(const ServiceAt& server, const std::string& userId, const std::string& check);
std::vector<PushObject> Check(const ServiceAt& server, const std::string& sessid, int chl = 3);

std::string AdminPost(const ServiceAt& server, const std::string& path, const std::string& json,
                      long* status = nullptr);
std::string AdminGet(const ServiceAt& server, const std::string& pathAndQuery, long* status = nullptr);

inline constexpr char kAdminToken[] = "test-admin-token";
KServerOptions TestOptions(int lastOctet);

}  // namespace lintara::kserver::testing
