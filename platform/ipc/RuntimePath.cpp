/*
 * Builds file paths inside the runtime folder from plain names and turns a path into a Unix socket
 * address; each reports failure by returning false with errno set.
 */
#include "platform/ipc/RuntimePath.h"

#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/home/ProgramHome.h"

namespace lintara::ipc {

bool RuntimePath(std::string_view name, std::string_view suffix, std::filesystem::path* out) {
    // The allowed characters include no '/', and "." and ".." are refused, so the name cannot
    // leave the folder. The suffix is not checked.
    bool plain = !name.empty() && name.size() <= 64 && name != "." && name != "..";
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
            plain = false;
    if (!plain) {
        errno = EINVAL;
        return false;
    }
    std::filesystem::path dir;
    // Cleared first so that a RuntimeDir failure which sets no errno still reports EACCES.
    errno = 0;
    if (!home::RuntimeDir(&dir)) {
        if (errno == 0) errno = EACCES;
        return false;
    }
    *out = dir / (std::string(name) + std::string(suffix));
    return true;
}

bool SocketAddress(const std::filesystem::path& path, sockaddr_un* addr) {
    const std::string& text = path.native();
    // The >= leaves room for the terminating NUL that is copied below.
    if (text.size() >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace lintara::ipc
