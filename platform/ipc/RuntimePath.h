#pragma once
// Where a named object lives: the runtime folder plus the name. Names are plain file names;
// anything that could leave the folder is refused.

#include <sys/un.h>

#include <filesystem>
#include <string_view>

namespace lintara::ipc {

// False (errno set) when the name is not a plain name or the runtime folder is unusable.
bool RuntimePath(std::string_view name, std::string_view suffix, std::filesystem::path* out);

// The Unix socket address of a path; false (ENAMETOOLONG) when the path does not fit.
bool SocketAddress(const std::filesystem::path& path, sockaddr_un* addr);

}  // namespace lintara::ipc
