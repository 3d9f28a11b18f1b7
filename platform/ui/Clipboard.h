#pragma once
// The system clipboard as Unicode text. UI thread only (the clipboard belongs to the
// application's windows).

#include <string>
#include <string_view>

namespace lintara::ui {

// Replaces the clipboard's content with text; false when no clipboard is reachable.
bool SetClipboardText(std::u16string_view text);
// The clipboard's text, empty when it holds none.
std::u16string ClipboardText();

}  // namespace lintara::ui
