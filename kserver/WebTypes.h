#pragma once
// The little of HTTP that the admin endpoints and the service's pages need, so their logic
// stays apart from the server library.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lintara::kserver {

struct WebRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> params;  // query string or form fields
    std::string body;
    std::string token;  // the X-Admin-Token header
    std::string peer;   // the caller's address
    std::map<std::string, std::string> headers;  // those the pages read: Host and the conditional ones
};

struct WebAnswer {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    WebAnswer(int status = 200, std::string contentType = "text/html; charset=utf-8", std::string body = {},
              Headers headers = {})
        : status(status), contentType(std::move(contentType)), body(std::move(body)), headers(std::move(headers)) {}

    int status;
    std::string contentType;
    std::string body;
    Headers headers;  // more response headers
};

bool IsLoopback(const std::string& address);

}  // namespace lintara::kserver
