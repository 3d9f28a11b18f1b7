#pragma once
// Replaces the page opener for a test's life: every address the client would open in the
// user's browser is recorded instead (no browser ever starts in a test), and so is every
// program the fallback would start. The shell opener answers as told.

#include <string>
#include <vector>

#include "client/ui/account/OpenPage.h"

namespace lintara::account::testing {

class PageOpenerRecorder {
public:
    explicit PageOpenerRecorder(bool shellSucceeds = true) : shellSucceeds_(shellSucceeds) {
        previous_ = SetPageOpener({[this](const std::string& address) {
                                       opened.push_back(address);
                                       return shellSucceeds_;
                                   },
                                   [this](const std::vector<std::string>& arguments) {
                                       programs.push_back(arguments);
                                   }});
    }
    ~PageOpenerRecorder() { SetPageOpener(previous_); }
    PageOpenerRecorder(const PageOpenerRecorder&) = delete;
    PageOpenerRecorder& operator=(const PageOpenerRecorder&) = delete;

    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> programs;

private:
    bool shellSucceeds_;
    PageOpener previous_;
};

}  // namespace lintara::account::testing
