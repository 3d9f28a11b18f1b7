#pragma once
// The three fonts of the client's windows: the normal text, its bold form for headings, and a
// larger one for the about page. CJK text needs a face that has it; Noto Sans CJK when present.

#include <QFont>

namespace lintara::ui {

struct UiFonts {
    QFont normal;
    QFont bold;
    QFont large;
};

// Made once on the UI thread, after the application object exists.
const UiFonts& Fonts();

}  // namespace lintara::ui
