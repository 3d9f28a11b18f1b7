#pragma once
// A folder of a test's under the temporary folder, named after the test and its process,
// removed however the test ends. Header only.

#include <unistd.h>

#include <filesystem>
#include <string>

namespace lintara::testing {

struct TestFolder {
    explicit TestFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    std::filesystem::path Make(const std::string& sub) const {
        std::filesystem::create_directories(path / sub);
        return path / sub;
    }
    std::filesystem::path path;
};

}  // namespace lintara::testing
