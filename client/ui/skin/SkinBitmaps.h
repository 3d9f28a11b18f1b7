#pragma once
// The skin's bitmaps (131: the frame with the caption buttons in their normal look, 145: the
// buttons highlighted) and the program icon, loaded once by the main window at start. Until
// then the first skinned dialog loads them itself, so a dialog never paints without its frame.

#include <QIcon>
#include <QPixmap>

namespace lintara::skin {

inline constexpr int kBitmapFrame = 131;
inline constexpr int kBitmapHighlight = 145;
// Icons: logged in, default (also the program's small icon), blinking.
inline constexpr int kIconLoggedIn = 128;
inline constexpr int kIconDefault = 147;
inline constexpr int kIconBlink = 144;

struct SkinBitmaps {
    QPixmap frame;      // 303 x 293
    QPixmap highlight;  // 113 x 18
    QIcon programIcon;
};

// Loads the bitmaps on first use (UI thread only).
const SkinBitmaps& Bitmaps();
bool LoadSkinBitmaps();
// Icons by resource number; a null icon for an unknown number.
QIcon LoadIcon(int resource);

}  // namespace lintara::skin
