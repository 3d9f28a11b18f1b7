#pragma once
// Message numbers that cross threads. Workers reach windows only through these.

namespace lintara::ui {

inline constexpr unsigned kWmUser = 0x0400;

// To the main window.
inline constexpr unsigned kMsgPushedPacket = 1054;   // payload: a loaded packet reader; lParam: type
inline constexpr unsigned kMsgTrayCallback = 1055;   // tray icon events
inline constexpr unsigned kMsgStatusOrBox = 1149;    // payload: UTF-16 text; lParam 0 status, 1 box
// To the window that started an operation: wParam = operation code or session kind, lParam = result.
inline constexpr unsigned kMsgOperationDone = kWmUser + 201;  // 1225
// Thread message handing a runner to the request runner thread.
inline constexpr unsigned kMsgRunRunner = kWmUser + 200;      // 1224

inline constexpr long kStatusLine = 0;
inline constexpr long kMessageBox = 1;

}  // namespace lintara::ui
