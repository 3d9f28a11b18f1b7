#pragma once
// The little of HTTP that the admin endpoints and the service's pages need, so their logic
// stays apart from the server library.

#include <map>
#include <string>

namespace lintara::kserver {

struct WebRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> params;  // query string or form fields
    std::string body;
    std::string token;  // the X-Admin-Token header
    std::string peer;   // the caller's address
};

struct WebAnswer {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
};

bool IsLoopback(const std::string& address);

}  // namespace lintara::kserver
