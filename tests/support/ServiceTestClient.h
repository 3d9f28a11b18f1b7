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
};

using Fields = std::vector<std::pair<std::string, std::string>>;

HttpReply PostForm(const std::string& url, const Fields& fields, long timeoutMs = 10000);
HttpReply PostRaw(const std::string& url, const std::string& body, long timeoutMs = 10000,
                  const std::vector<std::string>& headers = {});
HttpReply Get(const std::string& url, const std::vector<std::string>& headers = {});

// The service's answer as a field table; an unparsable answer gives {"<parse>": code}.
std::map<std::string, std::string> Table(const HttpReply& reply);
std::map<std::string, std::string> Packet(const std::string& text);

// One service command: idPlugin, iCmd ("%.8d"), WXR, then the fields.
std::map<std::string, std::string> Command(const KServer& server, int command, const Fields& fields);

struct Login {
    std::string id, form, check;
    std::map<std::string, std::string> answer;
};

// Registers a new account and logs it in (lastId "none").
Login RegisterAndLogin(const KServer& server);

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
std::map<std::string, std::string> RegisterWatch(const KServer& server, const Login& login, const WatchSpec& spec);
std::map<std::string, std::string> RegisterWatch(const KServer& server, const Login& login,
                                                 const std::string& pathContent);

// Push server: the JSON answer's objects as (raw, data-string-or-empty, has-string-data).
struct PushObject {
    std::string raw;
    std::string data;
    bool hasString = false;
    std::string sessid;
};
std::vector<PushObject> Push(const KServer& server, const std::string& body, long timeoutMs = 10000);
std::string Connect(const KServer& server, const std::string& userId);  // sessid or ""
std::vector<PushObject> Check(const KServer& server, const std::string& sessid, int chl = 3);

std::string AdminPost(const KServer& server, const std::string& path, const std::string& json,
                      long* status = nullptr);
std::string AdminGet(const KServer& server, const std::string& pathAndQuery, long* status = nullptr);

inline constexpr char kAdminToken[] = "test-admin-token";
KServerOptions TestOptions(int lastOctet);

}  // namespace lintara::kserver::testing
