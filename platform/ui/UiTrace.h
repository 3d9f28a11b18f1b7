#pragma once
// What the program shows, written where a test driving it with real input can read it. When
// the environment variable LINTARA_UI_TRACE names a file, every window and menu that shows or
// hides, and the rows of every list in a shown window, are appended to it as one JSON line
// each, with screen rectangles of the window, its buttons and a menu's entries:
//
//   {"event":"show","kind":"menu","title":"","rect":[x,y,w,h],"items":[{"text":"…","id":0,"rect":[…]}]}
//   {"event":"show","kind":"window","title":"Lintara","class":"…","rect":[…],"items":[…buttons, edits…]}
//   {"event":"rows","id":1017,"window":"…","rows":[["…","…"],…]}
//
// Without the variable nothing is installed and nothing is written. UI thread only.

namespace lintara::ui {

// Installs the trace on the running application when LINTARA_UI_TRACE is set.
void InstallUiTraceFromEnvironment();

}  // namespace lintara::ui
