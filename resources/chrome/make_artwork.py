#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes Zaft's window artwork as SVG files beside this script.

Run it after changing a colour or a shape and commit its output; the build only packs the
files into the program. Every picture is drawn at its nominal pixel size (width, height and
viewBox agree), with 1-pixel strokes on half-pixel positions so edges stay sharp.

  button faces  face0..face3   65 x 19   orange, grey, orange hovered, grey hovered
  hold icon     hold           15 x 15
  pictures      pic0..pic10    sizes below (close cross, logos, info, clock, clip, settings)
  program icon  zaft           64 x 64
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# One palette for everything: the title band's oranges, the body's greys, one ink.
ORANGE_LIGHT = "#fdb07a"
ORANGE = "#f0912e"
ORANGE_DARK = "#db7103"
ORANGE_DEEP = "#a85400"
GREY_LIGHT = "#fafafa"
GREY = "#d5d5d5"
GREY_DARK = "#8c8c8c"
INK = "#404040"
WHITE = "#ffffff"


def svg(width, height, body, defs=""):
    defs_block = f"<defs>{defs}</defs>" if defs else ""
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}">{defs_block}{body}</svg>\n'
    )


def vgrad(name, stops):
    s = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
    return f'<linearGradient id="{name}" x1="0" y1="0" x2="0" y2="1">{s}</linearGradient>'


# ---------------------------------------------------------------- button faces (65 x 19)

def face(top, mid, bottom, border, ring, ring_opacity):
    w, h = 65, 19
    defs = vgrad("f", [(0, top), (0.5, mid), (0.52, bottom[0]), (1, bottom[1])])
    body = (
        f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="3" ry="3" '
        f'fill="url(#f)" stroke="{border}"/>'
        # an inner ring: a soft highlight on the normal faces, a lit rim on the hover faces
        f'<rect x="1.5" y="1.5" width="{w - 3}" height="{h - 3}" rx="2" ry="2" fill="none" '
        f'stroke="{ring}" stroke-opacity="{ring_opacity}"/>'
    )
    return svg(w, h, body, defs)


FACES = {
    # 0 orange, the primary button
    "face0": face("#ffc894", "#f7a24c", ("#e8830f", "#d56c00"), ORANGE_DEEP, WHITE, 0.45),
    # 1 grey, the secondary button
    "face1": face("#ffffff", "#efefef", ("#e0e0e0", "#cbcbcb"), GREY_DARK, WHITE, 0.8),
    # 2 orange under the pointer: a warmer, brighter orange with a lit yellow rim
    "face2": face("#ffc77f", "#fba33a", ("#f68c10", "#ea7800"), "#8f4700", "#ffe58a", 1.0),
    # 3 grey under the pointer: white with the orange rim of the family
    "face3": face("#ffffff", "#fdfdfd", ("#f2f2f2", "#e2e2e2"), ORANGE_DARK, "#ffd9a8", 1.0),
}

# ---------------------------------------------------------------- hold icon (15 x 15)

HOLD = svg(
    15,
    15,
    f'<circle cx="7.5" cy="7.5" r="6.5" fill="{ORANGE_DARK}" stroke="{ORANGE_DEEP}"/>'
    f'<rect x="4.5" y="4" width="2" height="7" rx="0.5" fill="{WHITE}"/>'
    f'<rect x="8.5" y="4" width="2" height="7" rx="0.5" fill="{WHITE}"/>',
)

# ---------------------------------------------------------------- the emblem


def emblem(x, y, s, on_orange=False):
    """An envelope with a clock badge: mail that waits. Drawn in a box of s x s at (x, y)."""
    k = s / 16.0

    def p(v):
        return round(v * k, 3)

    env_stroke = ORANGE_DEEP
    badge_fill = ORANGE_DARK if not on_orange else ORANGE_DEEP
    sw = max(1.0, round(k, 2))
    hand = max(1.0, round(1.2 * k, 2))
    return (
        f'<g transform="translate({x},{y})">'
        # envelope
        f'<rect x="{p(0.5)}" y="{p(2.5)}" width="{p(12)}" height="{p(9)}" rx="{p(1)}" '
        f'fill="{WHITE}" stroke="{env_stroke}" stroke-width="{sw}"/>'
        f'<path d="M{p(0.9)},{p(3.1)} L{p(6.5)},{p(7.6)} L{p(12.1)},{p(3.1)}" fill="none" '
        f'stroke="{env_stroke}" stroke-width="{sw}" stroke-linejoin="round"/>'
        # clock badge
        f'<circle cx="{p(11.5)}" cy="{p(11.5)}" r="{p(4.2)}" fill="{badge_fill}" '
        f'stroke="{WHITE}" stroke-width="{sw}"/>'
        f'<path d="M{p(11.5)},{p(9.2)} L{p(11.5)},{p(11.7)} L{p(13.3)},{p(11.7)}" fill="none" '
        f'stroke="{WHITE}" stroke-width="{hand}" stroke-linecap="round" '
        f'stroke-linejoin="round"/>'
        "</g>"
    )


def wordmark(x, y, size, colour):
    return (
        f'<text x="{x}" y="{y}" font-family="DejaVu Sans" font-weight="bold" '
        f'font-size="{size}" fill="{colour}">Zaft</text>'
    )


# ---------------------------------------------------------------- the eleven pictures

PICS = {}

# 0: the close cross, 14 x 14, sits on the orange title band
PICS["pic0"] = svg(
    14,
    14,
    f'<rect x="0.5" y="0.5" width="13" height="13" rx="3" ry="3" fill="{ORANGE_DEEP}" '
    f'fill-opacity="0.55" stroke="{WHITE}" stroke-opacity="0.9"/>'
    f'<path d="M4.5,4.5 L9.5,9.5 M9.5,4.5 L4.5,9.5" stroke="{WHITE}" stroke-width="1.8" '
    f'stroke-linecap="round"/>',
)

# 1: the large logo, 126 x 51: emblem and name
PICS["pic1"] = svg(
    126,
    51,
    emblem(3, 4, 43)
    + wordmark(52, 36, 30, INK)
    + f'<rect x="53" y="41" width="66" height="3" rx="1.5" fill="{ORANGE_DARK}"/>',
)

# 2: the emblem alone, 134 x 121, with the name beneath
PICS["pic2"] = svg(
    134,
    121,
    emblem(27, 2, 82) + wordmark(32, 114, 30, INK),
)

# 3: the small logo at the top-left of every title band, 16 x 16
PICS["pic3"] = svg(16, 16, emblem(0, 0, 16, on_orange=True))

# 4: message information, 14 x 14
PICS["pic4"] = svg(
    14,
    14,
    f'<circle cx="7" cy="7" r="6.5" fill="{ORANGE_DARK}"/>'
    f'<circle cx="7" cy="3.9" r="1.2" fill="{WHITE}"/>'
    f'<rect x="6" y="5.8" width="2" height="5.4" rx="0.6" fill="{WHITE}"/>',
)

# 5: a letter, 16 x 16 (kept in the set; no window shows it)
PICS["pic5"] = svg(
    16,
    16,
    f'<rect x="0.5" y="3.5" width="15" height="10" rx="1" fill="{WHITE}" stroke="{GREY_DARK}"/>'
    f'<path d="M1,4 L8,9.5 L15,4" fill="none" stroke="{ORANGE_DARK}" stroke-width="1.2" '
    f'stroke-linejoin="round"/>',
)

# 6: an alarm clock for the delivery time, 15 x 17
PICS["pic6"] = svg(
    15,
    17,
    f'<path d="M1.2,4.6 A3,3 0 0 1 5,1.4 Z" fill="{ORANGE_DARK}"/>'
    f'<path d="M13.8,4.6 A3,3 0 0 0 10,1.4 Z" fill="{ORANGE_DARK}"/>'
    f'<path d="M3.5,15.5 L2.5,16.5 M11.5,15.5 L12.5,16.5" stroke="{INK}" '
    f'stroke-linecap="round"/>'
    f'<circle cx="7.5" cy="9.5" r="6" fill="{WHITE}" stroke="{ORANGE_DARK}" stroke-width="1.4"/>'
    f'<path d="M7.5,6.2 L7.5,9.7 L10,11" fill="none" stroke="{INK}" stroke-width="1.2" '
    f'stroke-linecap="round" stroke-linejoin="round"/>',
)

# 7: a paper clip for the attachment question, 15 x 18
PICS["pic7"] = svg(
    15,
    18,
    f'<path d="M10.5,5.5 L10.5,13 A3,3 0 0 1 4.5,13 L4.5,3.8 A2.2,2.2 0 0 1 8.9,3.8 '
    f'L8.9,12.6 A1.4,1.4 0 0 1 6.1,12.6 L6.1,5.5" fill="none" stroke="{INK}" '
    f'stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/>',
)

# 8: an hourglass for the hold delay, 16 x 16
PICS["pic8"] = svg(
    16,
    16,
    f'<rect x="3" y="0.5" width="10" height="2" rx="0.8" fill="{ORANGE_DARK}"/>'
    f'<rect x="3" y="13.5" width="10" height="2" rx="0.8" fill="{ORANGE_DARK}"/>'
    f'<path d="M4.5,2.5 L11.5,2.5 L11.5,4 L8.6,8 L11.5,12 L11.5,13.5 L4.5,13.5 L4.5,12 '
    f'L7.4,8 L4.5,4 Z" fill="{WHITE}" stroke="{INK}" stroke-linejoin="round"/>'
    f'<path d="M5.8,12.6 L8,10 L10.2,12.6 Z M6.2,4.2 L9.8,4.2 L8,6.6 Z" '
    f'fill="{ORANGE}"/>',
)

# 9: a globe for the display language, 16 x 16
PICS["pic9"] = svg(
    16,
    16,
    f'<circle cx="8" cy="8" r="7" fill="{WHITE}" stroke="{ORANGE_DARK}" stroke-width="1.2"/>'
    f'<ellipse cx="8" cy="8" rx="3" ry="7" fill="none" stroke="{ORANGE_DARK}"/>'
    f'<path d="M1.3,5.5 L14.7,5.5 M1.3,10.5 L14.7,10.5 M8,1 L8,15" stroke="{ORANGE_DARK}"/>',
)

# 10: a person with a "no" badge for the exclude list, 16 x 16
PICS["pic10"] = svg(
    16,
    16,
    f'<circle cx="6" cy="4.5" r="3" fill="{GREY_DARK}"/>'
    f'<path d="M0.5,14.5 C0.5,9.5 11.5,9.5 11.5,14.5 Z" fill="{GREY_DARK}"/>'
    f'<circle cx="12" cy="11.5" r="3.8" fill="{ORANGE_DARK}" stroke="{WHITE}"/>'
    f'<path d="M10,11.5 L14,11.5" stroke="{WHITE}" stroke-width="1.5" '
    f'stroke-linecap="round"/>',
)

# ---------------------------------------------------------------- the program's icon

ICON = svg(
    64,
    64,
    f'<rect x="1" y="1" width="62" height="62" rx="12" ry="12" fill="url(#bg)" '
    f'stroke="{ORANGE_DEEP}" stroke-width="2"/>' + emblem(8, 9, 48),
    vgrad("bg", [(0, ORANGE_LIGHT), (1, ORANGE_DARK)]),
)

# The notification-area icon: the emblem's envelope and clock as one light shape with a dark
# rim, so that it reads on a light panel and on a dark one alike, 16 x 16.
SYMBOLIC_FILL = "#f4f4f4"
SYMBOLIC_RIM = "#1e1e1e"
SYMBOLIC = svg(
    16,
    16,
    f'<rect x="0.5" y="2.5" width="11.5" height="8.5" rx="1.2" fill="{SYMBOLIC_FILL}" '
    f'stroke="{SYMBOLIC_RIM}"/>'
    f'<path d="M1.2,3.4 L6.25,7.3 L11.3,3.4" fill="none" stroke="{SYMBOLIC_RIM}" '
    f'stroke-linejoin="round"/>'
    f'<circle cx="11.4" cy="11.4" r="4.1" fill="{SYMBOLIC_FILL}" stroke="{SYMBOLIC_RIM}"/>'
    f'<path d="M11.4,9 L11.4,11.7 L13.4,11.7" fill="none" stroke="{SYMBOLIC_RIM}" '
    f'stroke-width="1.2" stroke-linecap="round" stroke-linejoin="round"/>',
)


def main():
    out = dict(FACES)
    out["hold"] = HOLD
    out.update(PICS)
    out["zaft"] = ICON
    out["zaft-symbolic"] = SYMBOLIC
    for name, text in out.items():
        with open(os.path.join(HERE, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(text)
    print(f"wrote {len(out)} pictures to {HERE}")


if __name__ == "__main__":
    main()
