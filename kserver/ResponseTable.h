#pragma once
// The request service's answer: an HTML table of name and value cells. A value that could be
// mistaken for markup, or that holds a nested packet, is written with a length part in its
// name cell so the reader takes its bytes as they are.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lintara::kserver {

class ResponseTable {
public:
    ResponseTable& Add(std::string_view name, std::string_view value);
    ResponseTable& Add(std::string_view name, long long value);
    std::string Html() const;
    const std::vector<std::pair<std::string, std::string>>& Rows() const { return rows_; }

private:
    std::vector<std::pair<std::string, std::string>> rows_;
};

}  // namespace lintara::kserver
