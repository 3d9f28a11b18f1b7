#pragma once
// Names of the objects through which the extension reaches the client. Each becomes a file in
// the runtime folder (home::RuntimeDir): the pipe a socket, the mutex a lock file, the event a
// FIFO.

namespace lintara::ipc {

inline constexpr char kPipeName[] = "KWardex";       // the watch pipe the client serves
inline constexpr char kMutexName[] = "KWardex";      // held by the running client
inline constexpr char kPipeEventName[] = "KWardexPipe";  // set once the client's pipe exists
inline constexpr char kStartMutexName[] = "KWardexStart";  // held by the writer that starts the client

}  // namespace lintara::ipc
