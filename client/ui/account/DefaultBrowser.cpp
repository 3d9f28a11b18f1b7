/*
 * Asks GIO which application handles https addresses. It either reports that application's desktop
 * entry id or launches it with one address, and falls back to OpenWebPage when there is no
 * application or the launch fails.
 */
#include "client/ui/account/DefaultBrowser.h"

#include <gio/gio.h>

#include <memory>

#include "client/ui/account/OpenPage.h"

namespace lintara::account {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GAppInfo, ObjectUnref>;

// The returned reference belongs to the unique_ptr and is released with g_object_unref.
AppInfo DefaultBrowser() { return AppInfo(g_app_info_get_default_for_uri_scheme("https")); }

}  // namespace

std::string DefaultBrowserId() {
    AppInfo app = DefaultBrowser();
    const char* id = app ? g_app_info_get_id(app.get()) : nullptr;
    return id ? id : "";
}

void OpenInDefaultBrowser(const std::string& address) {
    if (AppInfo app = DefaultBrowser()) {
        // A one-element list on the stack; next and prev stay null. The address string outlives
        // the launch call.
        GList uris{};
        uris.data = const_cast<char*>(address.c_str());
        GError* error = nullptr;
        if (g_app_info_launch_uris(app.get(), &uris, nullptr, &error)) return;
        if (error) g_error_free(error);
    }
    OpenWebPage(address);
}

}  // namespace lintara::account
