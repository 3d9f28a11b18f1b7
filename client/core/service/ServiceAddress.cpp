/*
 * Works out once per process where the service lives, keeping the result and the client version in
 * globals guarded by one mutex. On its first call, Addresses() reads the first line of fc.txt,
 * passes it (or nothing) to ComputeServiceAddresses, caches the result and returns copies of it;
 * ServiceUrl, PushUrl, WebBaseUrl and FeedUrl are built from it. Without the file, ResolveHostText
 * parses the default URL and resolves its host to IPv4. ResetServiceAddresses drops the cache so
 * the next call reads the file again.
 */
#include "client/core/service/ServiceAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "client/core/service/ServiceConstants.h"
#include "common/protocol/Protocol.h"
#include "common/text/TextUtil.h"

namespace lintara::client {
namespace {

// Guards both g_addresses and g_version.
std::mutex g_mutex;
std::unique_ptr<ServiceAddresses> g_addresses;
std::string g_version = "1.0";

// Only the characters are checked, not the shape, so "1.2.3" passes and is used unresolved.
bool IsDigitsAndDots(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

// Formats the four bytes of the first IPv4 result in network order as dotted text; a lookup
// failure gives an empty string.
std::string ResolveIpv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
    return text::Format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::optional<std::string> ReadFcLine() {
    std::ifstream in("fc.txt", std::ios::binary);
    if (!in) return std::nullopt;
    // At most 99 bytes are read; anything beyond is ignored.
    char buffer[100] = {};
    in.read(buffer, 99);
    std::string line(buffer, static_cast<size_t>(in.gcount()));
    // The file is expected without a line end; one typed by an editor must not end up in the URL.
    size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) line.resize(end);
    return line;
}

}  // namespace

std::string ResolveHostText(std::string_view address) {
    std::string_view rest = address;
    if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // The '@' is searched for only in the authority, so one in the path is not taken as a user
    // part.
    if (size_t at = authority.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    size_t hostEnd = rest.find_first_of(":/");
    std::string host(rest.substr(0, hostEnd));
    int port = 80;
    if (hostEnd != std::string_view::npos && rest[hostEnd] == ':') {
        long long p = text::AtoiPrefix(rest.substr(hostEnd + 1));
        if (p > 0 && p < 65536) port = static_cast<int>(p);
    }
    std::string ip = IsDigitsAndDots(host) ? host : ResolveIpv4(host);
    return text::Format("%s:%d", ip.c_str(), port);
}

ServiceAddresses ComputeServiceAddresses(const std::string* fcLine, std::string_view defaultAddress) {
    ServiceAddresses a;
    if (fcLine) {
        a.hostText = *fcLine;
        // The fc line is used as it stands, with no resolution, as both the request host and the
        // web base.
        a.base = "http://" + *fcLine;
    } else {
        a.base = std::string(defaultAddress);
        a.hostText = ResolveHostText(defaultAddress);
    }
    a.service = text::Format("http://%s/kserver", a.hostText.c_str());
    std::string host = a.hostText.substr(0, a.hostText.find(':'));
    a.push = text::Format("http://%s:%d", host.c_str(), protocol::kPushPort);
    return a;
}

ServiceAddresses Addresses() {
    std::lock_guard lock(g_mutex);
    if (!g_addresses) {
        std::optional<std::string> fc = ReadFcLine();
        // An existing but empty fc.txt gives an empty line, not nullopt, and so an empty hostText.
        g_addresses = std::make_unique<ServiceAddresses>(
            ComputeServiceAddresses(fc ? &*fc : nullptr));
    }
    // Returns a copy, so a caller keeps its addresses after a later ResetServiceAddresses.
    return *g_addresses;
}

std::string ServiceUrl() { return Addresses().service; }
std::string PushUrl() { return Addresses().push; }
std::string WebBaseUrl() { return Addresses().base; }

// The web base, the feed prefix and the token, then "/id" when one watch is meant, then the
// suffix.
std::string FeedUrl(std::string_view token, std::optional<uint64_t> pathId) {
    std::string url = WebBaseUrl() + protocol::feed::kFeedPrefix + std::string(token);
    if (pathId) url += "/" + std::to_string(*pathId);
    return url + protocol::feed::kFeedSuffix;
}

void ResetServiceAddresses() {
    std::lock_guard lock(g_mutex);
    g_addresses.reset();
}

void SetClientVersion(std::string version) {
    std::lock_guard lock(g_mutex);
    g_version = std::move(version);
}

std::string ClientVersion() {
    std::lock_guard lock(g_mutex);
    return g_version;
}

}  // namespace lintara::client
