#pragma once
// nubo native-host: the browsers' native messaging host behind the WebExtension. The extension
// records the page with the page engine's own serializer (snapshot.js) and sends the snapshot
// here; the host loads it into the snapshot tree and runs the same finder and watch description
// as every other host of Nubo, and hands a confirmed watch to the client through SendWatch.
//
// Every request is a JSON object with "cmd" and an optional "id" that the answer echoes; every
// answer has "ok" and, when false, "error" (one line). Commands:
//   hello                      -> version
//   group  snapshot link [method] [pageUrl]
//                              -> found, entry ("watch": 关注这些链接, "scan": 提示可关注链接),
//                                 method, level, container, name, sendable, links [{n, u, href,
//                                 text}], description
//   groups snapshot            -> numbers: the unique numbers of every link in some group
//   watch  snapshot link [method] [noTitleDup] [name] pageUrl
//                              -> links (how many were handed to the client), or an error and
//                                 "result" (SendWatch's 3, 4 or 5) when nothing was sent
//   start                      -> the client runs ("打开主程序")
// "link" is the unique number that snapshot.js gave the clicked link element.
//
// The host needs no page engine and no display: it never creates a Qt application, so the
// client it starts inherits the user's desktop as the browser had it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <json/json.h>

#include "common/packets/KStrPacker.h"
#include "extension/tool/NativeHostFrames.h"
#include "extension/tool/NuboCommands.h"

namespace lintara::nubo {

inline constexpr char kNativeHostUsage[] = "[ORIGIN | MANIFEST EXTENSION-ID]   (started by the browser)";
// The input broke off inside a frame, or announced a frame over the limit.
inline constexpr int kExitStreamBroken = 5;

// What the host does outside itself: tests and the fuzzer put recorders in their place.
struct NativeHostServices {
    struct Result {
        int code = 0;       // 0: done
        std::string error;  // the error boxes the step showed, as one line
    };
    // Hands a composed watch message to the client, starting the client when needed.
    std::function<Result(std::unique_ptr<KStrPacker> message)> handOff;
    // Makes sure the client runs.
    std::function<Result()> ensureClient;
};

// The answer to one request (the frame's text). Bad requests get {"ok": false, "error"}.
Json::Value AnswerRequest(std::string_view request, const NativeHostServices& services);

// Answers frames until the input ends: kExitDone when it ended between frames (the browser
// closed the port); kExitStreamBroken after a frame over kMaxRequestBytes (answered with an
// error first), a frame cut short or a read error.
int ServeNativeHost(const ByteReader& read, const ByteWriter& write, const NativeHostServices& services);

// The browsers start a host with arguments of their own: Chromium with the extension's origin
// ("chrome-extension://ID/"), Firefox with the host manifest's path and the extension's id.
bool StartedByBrowser(int argc, char** argv);

int RunNativeHost(const CommandLine& line);

}  // namespace lintara::nubo
