/*
 * Asks libproxy, through one process-wide factory made on first use, for the proxies of a URL,
 * copies its answer list into strings and frees it, then takes the first usable answer.
 */
#include "client/core/account/DesktopProxy.h"

#include <proxy.h>

#include <memory>
#include <mutex>

namespace lintara::account {
namespace {

struct FactoryDeleter {
    void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};
struct AnswersDeleter {
    void operator()(char** answers) const { px_proxy_factory_free_proxies(answers); }
};

// One factory for the process: it caches the desktop's settings and a fetched PAC file, and
// libproxy lets any thread ask it.
pxProxyFactory* Factory() {
    static std::once_flag once;
    static std::unique_ptr<pxProxyFactory, FactoryDeleter> factory;
    // call_once lets concurrent first callers create the factory exactly once; a failed creation
    // leaves it null, and DesktopProxyAnswers then returns an empty list.
    std::call_once(once, [] { factory.reset(px_proxy_factory_new()); });
    return factory.get();
}

}  // namespace

std::vector<std::string> DesktopProxyAnswers(std::string_view url) {
    std::vector<std::string> answers;
    pxProxyFactory* factory = Factory();
    if (!factory) return answers;
    const std::string address(url);
    // The unique_ptr frees the list with libproxy's own function on every return path; a null list
    // yields no answers.
    std::unique_ptr<char*, AnswersDeleter> list(px_proxy_factory_get_proxies(factory, address.c_str()));
    for (char** p = list.get(); p && *p; ++p) answers.emplace_back(*p);
    return answers;
}

std::optional<RequestProxy> PickProxyAnswer(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) {
        if (answer.starts_with("direct://")) return std::nullopt;
        if (std::optional<RequestProxy> proxy = ParseProxyAddress(answer)) return proxy;
    }
    return std::nullopt;
}

std::optional<RequestProxy> DesktopProxyFor(std::string_view url) { return PickProxyAnswer(DesktopProxyAnswers(url)); }

}  // namespace lintara::account
