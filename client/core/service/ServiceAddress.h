#pragma once
// Where the service lives. Computed once per process, on the first request: "fc.txt" in the
// working folder (the program home) names host[:port]; without it the built-in default is
// used, its host name resolved to an IPv4 address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lintara::client {

// The built-in default: the stand-in service on this machine.
inline constexpr char kDefaultServiceAddress[] = "http://localhost:5966";

struct ServiceAddresses {
    std::string base;     // the service's web pages ("http://host[:port]")
    std::string hostText; // host:port the requests go to (may be ":port" when unresolvable)
    std::string service;  // "http://%s/kserver"
    std::string push;     // "http://host:6969"
};

// Computes the addresses from an fc.txt first line (none: no file) and the default address.
ServiceAddresses ComputeServiceAddresses(const std::string* fcLine,
                                         std::string_view defaultAddress = kDefaultServiceAddress);

// "host:port" of an address, its host resolved to a dotted IPv4 address; a host made of digits
// and dots is kept as it is; an unresolvable host leaves the address part empty.
std::string ResolveHostText(std::string_view address);

// Process-wide, computed on first use from ./fc.txt.
ServiceAddresses Addresses();
std::string ServiceUrl();
std::string PushUrl();
std::string WebBaseUrl();
// A feed address at the service's web address: every watch of the account, or one watch.
std::string FeedUrl(std::string_view token, std::optional<uint64_t> pathId = std::nullopt);
// Forgets the computed addresses so the next request reads fc.txt again. For tests, which run
// several services one after the other in one process.
void ResetServiceAddresses();

// The client version text ("%d.%d"), sent as WXR with every request. Set by the shell at start.
void SetClientVersion(std::string version);
std::string ClientVersion();

}  // namespace lintara::client
