#!/usr/bin/env python3
"""Draws the client's skin bitmaps and tray icons and writes them as PNG.

Our own artwork, regenerated with:  python3 tools/make_skin.py client/resources
Outputs (the numbers are the resource numbers the client code uses):
  skin/131.png  303 x 293, 8-bit palette: the frame; its top-right 113 x 18 pixels hold the
                caption buttons in their normal look (minimize 0-24, maximize 25-47,
                restore 48-70, close 71-112)
  skin/145.png  113 x 18, 8-bit palette: the same buttons highlighted
  icons/128.png logged-in tray icon, icons/147.png default icon, icons/144.png blink icon
  hicolor/NxN/apps/lintara.png  the program's icon (the logged-in look) for the desktop's icon
                theme, in each size of HICOLOR_SIZES; `kwardex I` installs them, its
                shortcuts name the icon "lintara"
Only the standard library is used, so the script runs on a bare Debian.
"""
import os
import struct
import sys
import zlib


def png_chunk(kind, data):
    chunk = kind + data
    return struct.pack(">I", len(data)) + chunk + struct.pack(">I", zlib.crc32(chunk) & 0xFFFFFFFF)


def write_palette_png(path, pixels):
    """pixels: rows of (r, g, b); at most 256 distinct colours."""
    palette = []
    index = {}
    rows = b""
    for row in pixels:
        line = bytearray([0])
        for colour in row:
            if colour not in index:
                index[colour] = len(palette)
                palette.append(colour)
            line.append(index[colour])
        rows += bytes(line)
    if len(palette) > 256:
        raise SystemExit(f"{path}: {len(palette)} colours do not fit an 8-bit palette")
    height, width = len(pixels), len(pixels[0])
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    data += png_chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    data += png_chunk(b"IDAT", zlib.compress(rows, 9))
    data += png_chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def write_rgba_png(path, pixels):
    """pixels: rows of (r, g, b, a)."""
    rows = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)
    height, width = len(pixels), len(pixels[0])
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += png_chunk(b"IDAT", zlib.compress(rows, 9))
    data += png_chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def canvas(w, h, colour):
    return [[colour] * w for _ in range(h)]


def fill(img, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(len(img), y1)):
        for x in range(max(0, x0), min(len(img[0]), x1)):
            img[y][x] = colour


CAPTION_TOP = (38, 110, 190)
CAPTION_BOTTOM = (92, 166, 232)
BORDER = (30, 86, 150)
CLIENT = (223, 248, 255)
BOTTOM_TOP = (190, 226, 246)
BOTTOM_BOTTOM = (120, 180, 224)
GLYPH = (255, 255, 255)


def draw_button_strip(img, ox, highlighted):
    """Four caption buttons in a 113 x 18 strip starting at column ox."""
    places = [(0, 25), (25, 48), (48, 71), (71, 113)]
    for i, (x0, x1) in enumerate(places):
        close = i == 3
        if highlighted:
            top, bottom = ((236, 96, 84), (196, 43, 28)) if close else ((140, 200, 250), (70, 140, 215))
        else:
            top, bottom = ((214, 120, 104), (168, 62, 48)) if close else (CAPTION_TOP, CAPTION_BOTTOM)
        for y in range(18):
            colour = mix(top, bottom, y / 17)
            for x in range(x0, x1):
                img[y][ox + x] = colour
        # a one-pixel seam between buttons
        for y in range(18):
            img[y][ox + x0] = BORDER
        cx = ox + (x0 + x1) // 2
        if i == 0:  # minimize: a bar
            fill(img, cx - 4, 11, cx + 4, 13, GLYPH)
        elif i == 1:  # maximize: a box
            fill(img, cx - 5, 4, cx + 5, 6, GLYPH)
            fill(img, cx - 5, 6, cx - 4, 13, GLYPH)
            fill(img, cx + 4, 6, cx + 5, 13, GLYPH)
            fill(img, cx - 5, 12, cx + 5, 13, GLYPH)
        elif i == 2:  # restore: two boxes
            fill(img, cx - 3, 3, cx + 5, 5, GLYPH)
            fill(img, cx + 4, 5, cx + 5, 10, GLYPH)
            fill(img, cx - 5, 6, cx + 3, 8, GLYPH)
            fill(img, cx - 5, 8, cx - 4, 14, GLYPH)
            fill(img, cx + 2, 8, cx + 3, 14, GLYPH)
            fill(img, cx - 5, 13, cx + 3, 14, GLYPH)
        else:  # close: a cross
            for d in range(-4, 5):
                for t in (0, 1):
                    img[9 + d][cx + d + t] = GLYPH
                    img[9 + d][cx - d + t] = GLYPH


def frame_bitmap():
    W, H = 303, 293
    img = canvas(W, H, CLIENT)
    for y in range(30):  # caption band
        colour = mix(CAPTION_TOP, CAPTION_BOTTOM, y / 29)
        for x in range(W):
            img[y][x] = colour
    fill(img, 0, 0, W, 1, BORDER)  # top edge
    for y in range(H):  # outer border columns, two pixels each side
        for x in (0, 1, W - 2, W - 1):
            img[y][x] = BORDER if x in (0, W - 1) else mix(BORDER, CAPTION_BOTTOM, 0.5)
    for y in range(H - 31, H):  # bottom band
        colour = mix(BOTTOM_TOP, BOTTOM_BOTTOM, (y - (H - 31)) / 30)
        for x in range(2, W - 2):
            img[y][x] = colour
    fill(img, 0, H - 1, W, H, BORDER)
    fill(img, 2, H - 31, W - 2, H - 30, mix(BORDER, BOTTOM_TOP, 0.6))
    # rounded top corners: cut the outermost pixels to the border colour's darker shade
    for x, y in ((0, 0), (1, 0), (0, 1), (W - 1, 0), (W - 2, 0), (W - 1, 1)):
        img[y][x] = (20, 60, 110)
    draw_button_strip(img, W - 113, highlighted=False)
    return img


def highlight_bitmap():
    img = canvas(113, 18, CAPTION_TOP)
    draw_button_strip(img, 0, highlighted=True)
    return img


# The sizes the desktops' icon theme asks for most (the hicolor theme's usual set).
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

LOGGED_IN = ((30, 110, 200), (40, 170, 80))


def icon(ring, core, size=32):
    """An eye-like mark: a ring with a bright centre, transparent outside; drawn for 32 x 32
    and scaled, so the 32-pixel drawing is the same at every size."""
    s = size / 32
    c = (size - 1) / 2
    img = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            dx, dy = x - c, y - c
            r = (dx * dx + dy * dy) ** 0.5
            if r <= 15 * s:
                img[y][x] = ring + (255,)
            if r <= 11 * s:
                img[y][x] = (255, 255, 255, 255)
            if r <= 7 * s:
                img[y][x] = core + (255,)
            if 2.5 * s <= r <= 4 * s and dx < 0 and dy < 0:
                img[y][x] = (255, 255, 255, 255)
    return img


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "client/resources"
    os.makedirs(os.path.join(out, "skin"), exist_ok=True)
    os.makedirs(os.path.join(out, "icons"), exist_ok=True)
    write_palette_png(os.path.join(out, "skin", "131.png"), frame_bitmap())
    write_palette_png(os.path.join(out, "skin", "145.png"), highlight_bitmap())
    write_rgba_png(os.path.join(out, "icons", "128.png"), icon(*LOGGED_IN))
    write_rgba_png(os.path.join(out, "icons", "147.png"), icon((120, 130, 140), (160, 170, 180)))
    write_rgba_png(os.path.join(out, "icons", "144.png"), icon((240, 140, 20), (250, 210, 40)))
    for size in HICOLOR_SIZES:
        folder = os.path.join(out, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        write_rgba_png(os.path.join(folder, "lintara.png"), icon(*LOGGED_IN, size=size))


if __name__ == "__main__":
    main()
