#!/usr/bin/python3
"""Draws the 50 skin pictures of the menu interface and writes them as TGA files.

Run it by hand after changing the art (the build only embeds the committed files):

    /usr/bin/python3 tools/skin/make_skin.py [output-folder [number...]]

The folder defaults to assets/skin; numbers limit the run to those pictures.

Needs Debian's python3-cairo, python3-gi, python3-gi-cairo, gir1.2-pango-1.0 and
fonts-dejavu-core. Every picture is listed in PICTURES below with its number, file name,
size, depth and the routine that draws it; the texts and colours are the sources to edit.
Files are uncompressed true-colour TGA (type 2, no image ID, no colour map) with the top
row first: 32-bit pictures as B, G, R, A, 24-bit pictures as B, G, R.
"""

import math
import os
import random
import re
import struct
import sys

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import GLib, Pango, PangoCairo  # noqa: E402

FONT = "DejaVu Sans"
FONT_BOLD = "DejaVu Sans Bold"
BLACK = (0.0, 0.0, 0.0)

# The translucent highlights (#7 selection bar, #8 answer, #9 slot): their largest stored
# alpha is exactly this, so that the menus always show the screen through them.
ALPHA_LIMITS = {7: 148, 8: 148, 9: 158}

# Screen colours shared by several pictures.
FIELD_LIGHT = (0.965, 0.965, 0.97)
FIELD_DARK = (0.70, 0.705, 0.72)


# ----------------------------------------------------------------------------
# Surfaces and output


def new_picture(w, h):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    return surface, cairo.Context(surface)


def unpremultiplied_bgra(surface):
    """Cairo keeps premultiplied native-endian ARGB (B, G, R, A in memory on the
    little-endian machines this runs on); TGA wants straight B, G, R, A."""
    surface.flush()
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = surface.get_data()
    out = bytearray(w * h * 4)
    o = 0
    for y in range(h):
        row = bytes(data[y * stride:y * stride + w * 4])
        for x in range(0, w * 4, 4):
            b, g, r, a = row[x], row[x + 1], row[x + 2], row[x + 3]
            if a == 0:
                out[o:o + 4] = b"\0\0\0\0"
            elif a == 255:
                out[o:o + 4] = row[x:x + 4]
            else:
                out[o] = min(255, (b * 255 + a // 2) // a)
                out[o + 1] = min(255, (g * 255 + a // 2) // a)
                out[o + 2] = min(255, (r * 255 + a // 2) // a)
                out[o + 3] = a
            o += 4
    return out


def opaque_bgr(surface):
    surface.flush()
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = surface.get_data()
    out = bytearray(w * h * 3)
    o = 0
    for y in range(h):
        row = bytes(data[y * stride:y * stride + w * 4])
        for x in range(0, w * 4, 4):
            out[o:o + 3] = row[x:x + 3]
            o += 3
    return out


TGA_TRUE_COLOUR = 2
TGA_TOP_LEFT = 0x20


def tga_bytes(w, h, bits, pixels):
    alpha_bits = 8 if bits == 32 else 0
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, TGA_TRUE_COLOUR, 0, 0, 0, 0, 0,
                         w, h, bits, TGA_TOP_LEFT | alpha_bits)
    assert len(header) == 18 and len(pixels) == w * h * bits // 8
    return header + bytes(pixels)


def limit_alpha(pixels, limit):
    """Scales a BGRA block's alpha so that its largest value is exactly the limit."""
    top = max(pixels[3::4])
    for i in range(3, len(pixels), 4):
        pixels[i] = (pixels[i] * limit + top // 2) // top
    return pixels


# ----------------------------------------------------------------------------
# Texts


# Texts are fitted to their pictures up to this size in pixels.
LARGEST_TEXT = 200.0
# A blank line between paragraphs of a text picture is this fraction of a line high.
PARAGRAPH_GAP = 0.45


def make_layout(ctx, text, size, bold=False, align=Pango.Alignment.CENTER, spacing=0.0):
    layout = PangoCairo.create_layout(ctx)
    options = cairo.FontOptions()
    options.set_antialias(cairo.ANTIALIAS_GRAY)
    options.set_hint_style(cairo.HINT_STYLE_NONE)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    PangoCairo.context_set_font_options(layout.get_context(), options)
    layout.context_changed()
    desc = Pango.FontDescription.from_string(FONT_BOLD if bold else FONT)
    desc.set_absolute_size(size * Pango.SCALE)
    layout.set_font_description(desc)
    layout.set_alignment(align)
    if spacing:
        layout.set_spacing(int(spacing * size * Pango.SCALE))
    paragraphs = text.split("\n\n")
    if len(paragraphs) == 1:
        layout.set_text(text, -1)
    else:
        gap = '\n<span size="%d"> </span>\n' % int(PARAGRAPH_GAP * size * Pango.SCALE)
        layout.set_markup(gap.join(GLib.markup_escape_text(p, -1) for p in paragraphs), -1)
    return layout


def ink_box(layout):
    ink, _ = layout.get_extents()
    s = float(Pango.SCALE)
    return ink.x / s, ink.y / s, ink.width / s, ink.height / s


def fit_text(ctx, text, w, h, bold=False, align=Pango.Alignment.CENTER, spacing=0.0,
             max_size=None, left=False):
    """The largest layout up to max_size whose ink fits w x h, and where to put it so that
    its ink is centred (or starts at the left edge)."""
    max_size = max_size or LARGEST_TEXT
    _, _, iw, ih = ink_box(make_layout(ctx, text, max_size, bold, align, spacing))
    if iw <= w and ih <= h:
        lo = hi = max_size
    else:
        lo, hi = 4.0, max_size
    for _ in range(24):
        mid = (lo + hi) / 2
        _, _, iw, ih = ink_box(make_layout(ctx, text, mid, bold, align, spacing))
        if iw <= w and ih <= h:
            lo = mid
        else:
            hi = mid
    layout = make_layout(ctx, text, lo, bold, align, spacing)
    ix, iy, iw, ih = ink_box(layout)
    return layout, (0 if left else (w - iw) / 2) - ix, (h - ih) / 2 - iy


def draw_text(ctx, text, x, y, w, h, colour=BLACK, bold=False, spacing=0.0,
              align=Pango.Alignment.CENTER, size=None, left=False):
    layout, dx, dy = fit_text(ctx, text, w, h, bold, align, spacing, size, left)
    ctx.save()
    ctx.set_source_rgb(*colour)
    ctx.move_to(x + dx, y + dy)
    PangoCairo.show_layout(ctx, layout)
    ctx.restore()


# Texts of one kind share one size, so that the screens read evenly; a text that would
# not fit its picture at that size is made smaller. Headings and answers fill theirs.
TEXT_SIZE = 15.5        # labels, questions and messages
SIZE_CHOICE_SIZE = 19.0  # the card sizes
# A smaller size than this fraction of the text's own size is reported.
SHRINK_WARNING = 0.97


def text_picture(text, bold=False, size=None, left=False):
    def draw(w, h):
        surface, ctx = new_picture(w, h)
        layout, dx, dy = fit_text(ctx, text, w, h, bold, max_size=size, left=left)
        fitted = layout.get_font_description().get_size() / Pango.SCALE
        if size and fitted < size * SHRINK_WARNING:
            print("note: %r set at %.1f px, not %.1f, to fit %dx%d" % (text, fitted, size, w, h))
        ctx.move_to(dx, dy)
        ctx.set_source_rgb(*BLACK)
        PangoCairo.show_layout(ctx, layout)
        return surface
    return draw


# ----------------------------------------------------------------------------
# Mirror images


def add_reflection(surface, motif_height, strength=0.32, fade_rows=None):
    """Draws the rows above motif_height upside down below it, fading to nothing."""
    w, h = surface.get_width(), surface.get_height()
    rows = h - motif_height
    if fade_rows is None:
        fade_rows = rows
    motif = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, motif_height)
    mctx = cairo.Context(motif)
    mctx.set_source_surface(surface, 0, 0)
    mctx.paint()
    ctx = cairo.Context(surface)
    ctx.rectangle(0, motif_height, w, rows)
    ctx.clip()
    ctx.translate(0, 2 * motif_height)
    ctx.scale(1, -1)
    ctx.set_source_surface(motif, 0, 0)
    fade = cairo.LinearGradient(0, motif_height, 0, motif_height - fade_rows)
    fade.add_color_stop_rgba(0, 0, 0, 0, strength)
    fade.add_color_stop_rgba(1, 0, 0, 0, 0)
    ctx.mask(fade)
    return surface


def reflected(draw_motif, motif_height, strength=0.32, fade_rows=None):
    def draw(w, h):
        surface, ctx = new_picture(w, h)
        ctx.rectangle(0, 0, w, motif_height)
        ctx.clip()
        draw_motif(ctx, w, motif_height)
        return add_reflection(surface, motif_height, strength, fade_rows)
    return draw


def reflected_text(text, motif_height, ink_top, ink_height, bold=True, strength=0.30):
    def motif(ctx, w, h):
        draw_text(ctx, text, 0, ink_top, w, ink_height, bold=bold)
    return reflected(motif, motif_height, strength)


# ----------------------------------------------------------------------------
# Shapes


def rounded_rect(ctx, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def soft_shadow(w, h, draw_shape, radius, offset=(0, 0), opacity=0.5):
    """A blurred copy of a shape's silhouette (box blur, three passes)."""
    surface, ctx = new_picture(w, h)
    ctx.translate(*offset)
    draw_shape(ctx)
    ctx.set_source_rgba(0, 0, 0, opacity)
    ctx.fill()
    return blur_alpha(surface, radius)


def blur_alpha(surface, radius):
    surface.flush()
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = surface.get_data()
    alpha = [[data[y * stride + x * 4 + 3] for x in range(w)] for y in range(h)]
    r = max(1, int(radius / 2))
    for _ in range(3):
        alpha = [box_line(row, r) for row in alpha]
        cols = [box_line([alpha[y][x] for y in range(h)], r) for x in range(w)]
        alpha = [[cols[x][y] for x in range(w)] for y in range(h)]
    out = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    od = out.get_data()
    ostride = out.get_stride()
    for y in range(h):
        for x in range(w):
            od[y * ostride + x * 4 + 3] = min(255, int(alpha[y][x] + 0.5))
    out.mark_dirty()
    return out


def box_line(values, r):
    n = len(values)
    prefix = [0.0] * (n + 1)
    for i, v in enumerate(values):
        prefix[i + 1] = prefix[i] + v
    span = 2 * r + 1
    return [(prefix[min(n, i + r + 1)] - prefix[max(0, i - r)]) / span for i in range(n)]


# ----------------------------------------------------------------------------
# Colour helpers


def linear(x0, y0, x1, y1, *stops):
    g = cairo.LinearGradient(x0, y0, x1, y1)
    for offset, colour in stops:
        if len(colour) == 4:
            g.add_color_stop_rgba(offset, *colour)
        else:
            g.add_color_stop_rgb(offset, *colour)
    return g


def radial(cx, cy, r0, fx, fy, r1, *stops):
    g = cairo.RadialGradient(cx, cy, r0, fx, fy, r1)
    for offset, colour in stops:
        if len(colour) == 4:
            g.add_color_stop_rgba(offset, *colour)
        else:
            g.add_color_stop_rgb(offset, *colour)
    return g


def paint_shadow(ctx, w, h, shape, blur, offset, opacity):
    ctx.save()
    ctx.identity_matrix()
    ctx.set_source_rgba(0, 0, 0, 1)
    ctx.mask_surface(soft_shadow(w, h, shape, blur, offset, opacity), 0, 0)
    ctx.restore()


# ----------------------------------------------------------------------------
# #1 background and #10 side panel

SCREEN_W, SCREEN_H = 640, 512
TOP_BAR = (0, 25)         # rows 0 to 24
TOP_BAND = (25, 58)       # rows 25 to 57
FIELD = (58, 453)         # rows 58 to 452
BOTTOM_BAR = (455, 480)   # rows 455 to 479
BOTTOM_BAND = (480, 512)  # rows 480 to 511
FIELD_SHADOW = 10         # rows of the band's shadow on the field

# Where the side panel lands on screen and which part of the picture is shown there.
PANEL_SCREEN = (70, 63, 416, 450)
PANEL_WINDOW = (63, 0, 346, 450)


def paint_field(ctx):
    """The light field, lightest towards the upper left, in screen coordinates."""
    ctx.set_source(radial(30, 40, 0, 30, 40, 820,
                          (0.0, FIELD_LIGHT), (0.35, (0.905, 0.908, 0.918)),
                          (0.75, (0.80, 0.805, 0.82)), (1.0, FIELD_DARK)))
    ctx.paint()
    # Two broad, faint light shafts from the upper left give the field depth.
    for (a, b), strength in (((-0.05, 0.12), 0.20), ((0.22, 0.34), 0.12)):
        ctx.move_to(-40, 20)
        ctx.line_to(900, 20 + 940 * a)
        ctx.line_to(900, 20 + 940 * b)
        ctx.close_path()
        ctx.set_source(radial(-40, 20, 0, -40, 20, 760, (0, (1, 1, 1, strength)), (1, (1, 1, 1, 0))))
        ctx.fill()
    # The black band above casts a soft shadow onto the top of the field.
    ctx.rectangle(-SCREEN_W, FIELD[0] - SCREEN_H, 3 * SCREEN_W, SCREEN_H + FIELD_SHADOW)
    ctx.set_source(linear(0, FIELD[0], 0, FIELD[0] + FIELD_SHADOW, (0, (0, 0, 0, 0.22)),
                          (1, (0, 0, 0, 0))))
    ctx.fill()


def paint_bar(ctx, y0, y1):
    ctx.rectangle(0, y0, SCREEN_W, y1 - y0)
    ctx.set_source(linear(0, y0, 0, y1, (0, (0.80, 0.81, 0.83)), (0.08, (0.72, 0.73, 0.76)),
                          (0.5, (0.56, 0.57, 0.60)), (0.52, (0.50, 0.51, 0.54)),
                          (1, (0.36, 0.37, 0.40))))
    ctx.fill()
    ctx.rectangle(0, y0, SCREEN_W, y1 - y0)
    ctx.set_source(linear(0, 0, SCREEN_W, 0, (0, (1, 1, 1, 0.18)), (0.4, (1, 1, 1, 0.0)),
                          (1, (0, 0, 0, 0.10))))
    ctx.fill()
    ctx.rectangle(0, y1 - 1, SCREEN_W, 1)
    ctx.set_source_rgb(0.20, 0.21, 0.23)
    ctx.fill()


def draw_background(w, h):
    surface, ctx = new_picture(w, h)
    ctx.save()
    ctx.rectangle(0, FIELD[0], w, FIELD[1] - FIELD[0])
    ctx.clip()
    paint_field(ctx)
    ctx.restore()
    # The two rows between the field and the bottom bar: a dark rule.
    ctx.rectangle(0, FIELD[1], w, 1)
    ctx.set_source_rgb(0.55, 0.56, 0.58)
    ctx.fill()
    ctx.rectangle(0, FIELD[1] + 1, w, BOTTOM_BAR[0] - FIELD[1] - 1)
    ctx.set_source_rgb(0.30, 0.31, 0.33)
    ctx.fill()
    paint_bar(ctx, *TOP_BAR)
    paint_bar(ctx, *BOTTOM_BAR)
    for y0, y1 in (TOP_BAND, BOTTOM_BAND):
        ctx.rectangle(0, y0, w, y1 - y0)
        ctx.set_source_rgb(0, 0, 0)
        ctx.fill()
    return surface


# The flat front of a memory card, in card units: the photographs and the side panel
# draw the same design at their own scale.
CARD_W, CARD_H = 600, 780
PS2_CARD = dict(body=((0.20, 0.21, 0.23), (0.05, 0.05, 0.06)), rib=(0.0, 0.0, 0.0),
                rib_light=(0.32, 0.33, 0.36), label=((0.13, 0.135, 0.15), (0.07, 0.075, 0.085)),
                ink=(0.86, 0.87, 0.89), ink_dim=(0.62, 0.63, 0.66), mark="PS2", size="8MB",
                notch=False)
PSX_CARD = dict(body=((0.80, 0.805, 0.82), (0.58, 0.59, 0.61)), rib=(0.45, 0.46, 0.48),
                rib_light=(0.90, 0.905, 0.92), label=((0.86, 0.865, 0.875), (0.74, 0.745, 0.76)),
                ink=(0.14, 0.15, 0.17), ink_dim=(0.33, 0.34, 0.37), mark="PSX", size=None, capacity="128 KB",
                notch=True)
CARD_RADIUS = 34
GRIP_END = 175
LABEL = (52, 232, 548, 700)


def card_outline(ctx, notch):
    r = CARD_RADIUS
    ctx.new_sub_path()
    if notch:
        # The older card's top right corner is cut off.
        ctx.move_to(r, 0)
        ctx.line_to(CARD_W - 70, 0)
        ctx.line_to(CARD_W, 70)
    else:
        ctx.arc(CARD_W - r, r, r, -math.pi / 2, 0)
    ctx.arc(CARD_W - r, CARD_H - r, r, 0, math.pi / 2)
    ctx.arc(r, CARD_H - r, r, math.pi / 2, math.pi)
    ctx.arc(r, r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def paint_card(ctx, card):
    """One memory card's front, CARD_W x CARD_H units from the origin."""
    ctx.save()
    card_outline(ctx, card["notch"])
    ctx.set_source(linear(0, 0, CARD_W * 0.4, CARD_H, (0, card["body"][0]), (1, card["body"][1])))
    ctx.fill_preserve()
    ctx.clip()
    # The grip: grooves across the top end.
    for y in range(34, GRIP_END - 20, 16):
        ctx.rectangle(40, y, CARD_W - 80, 7)
        ctx.set_source_rgba(*card["rib"], 0.75)
        ctx.fill()
        ctx.rectangle(40, y + 7, CARD_W - 80, 3)
        ctx.set_source_rgba(*card["rib_light"], 0.7)
        ctx.fill()
    # The step between the grip and the face.
    ctx.rectangle(0, GRIP_END, CARD_W, 5)
    ctx.set_source_rgba(*card["rib"], 0.8)
    ctx.fill()
    ctx.rectangle(0, GRIP_END + 5, CARD_W, 4)
    ctx.set_source_rgba(*card["rib_light"], 0.6)
    ctx.fill()
    # The recessed label with its bevel: dark above and left, light below and right.
    x0, y0, x1, y1 = LABEL
    rounded_rect(ctx, x0, y0, x1 - x0, y1 - y0, 20)
    ctx.set_source(linear(0, y0, 0, y1, (0, card["label"][0]), (1, card["label"][1])))
    ctx.fill()
    rounded_rect(ctx, x0 + 2, y0 + 2, x1 - x0 - 4, y1 - y0 - 4, 19)
    ctx.set_line_width(5)
    ctx.set_source(linear(x0, y0, x1, y1, (0, (0, 0, 0, 0.55)), (0.5, (0, 0, 0, 0.1)),
                          (1, (1, 1, 1, 0.35))))
    ctx.stroke()
    # The print on the label.
    ink = card["ink"]
    draw_text(ctx, card["mark"], x0 + 40, y0 + 50, 300, 150, colour=ink, bold=True)
    ctx.rectangle(x0 + 40, y0 + 235, x1 - x0 - 80, 5)
    ctx.set_source_rgb(*card["ink_dim"])
    ctx.fill()
    draw_text(ctx, "MEMORY CARD", x0 + 40, y0 + 275, x1 - x0 - 80, 52, colour=ink, bold=True)
    if card["size"]:
        rounded_rect(ctx, x1 - 180, y1 - 120, 140, 76, 12)
        ctx.set_source_rgb(*ink)
        ctx.fill()
        draw_text(ctx, card["size"], x1 - 168, y1 - 106, 116, 48, colour=card["label"][1], bold=True)
    else:
        draw_text(ctx, card["capacity"], x0 + 40, y1 - 110, x1 - x0 - 80, 40,
                  colour=card["ink_dim"], bold=True)
    # The connector end.
    ctx.rectangle(0, CARD_H - 40, CARD_W, 40)
    ctx.set_source_rgba(0, 0, 0, 0.25)
    ctx.fill()
    for i in range(9):
        ctx.rectangle(110 + i * 44, CARD_H - 26, 24, 10)
        ctx.set_source_rgba(0, 0, 0, 0.45)
        ctx.fill()
    # Light from the upper left: a sheen over the face and a bright rim.
    ctx.rectangle(0, 0, CARD_W, CARD_H)
    ctx.set_source(linear(0, 0, CARD_W, CARD_H * 0.8, (0, (1, 1, 1, 0.22)), (0.45, (1, 1, 1, 0.04)),
                          (0.46, (1, 1, 1, 0.0)), (1, (0, 0, 0, 0.15))))
    ctx.fill()
    ctx.restore()
    card_outline(ctx, card["notch"])
    ctx.set_line_width(10)
    ctx.set_source(linear(0, 0, CARD_W, CARD_H, (0, (1, 1, 1, 0.45)), (0.5, (1, 1, 1, 0.08)),
                          (1, (0, 0, 0, 0.5))))
    ctx.stroke()


SUPERSAMPLE = 4


def card_photograph(card, width, centre, angle):
    """A card lying on a light surface, turned a little, with its shadow."""
    def draw(w, h):
        surface, ctx = new_picture(w, h)
        scale = width / CARD_W

        def place(c):
            c.translate(*centre)
            c.rotate(math.radians(angle))
            c.scale(scale, scale)
            c.translate(-CARD_W / 2, -CARD_H / 2)

        def shape(c):
            place(c)
            card_outline(c, card["notch"])
        paint_shadow(ctx, w, h, shape, 7, (3, 5), 0.55)
        # Drawn at a finer scale and reduced, so that the small print stays crisp.
        big, bctx = new_picture(w * SUPERSAMPLE, h * SUPERSAMPLE)
        bctx.scale(SUPERSAMPLE, SUPERSAMPLE)
        place(bctx)
        paint_card(bctx, card)
        ctx.scale(1 / SUPERSAMPLE, 1 / SUPERSAMPLE)
        ctx.set_source_surface(big, 0, 0)
        ctx.get_source().set_filter(cairo.FILTER_GOOD)
        ctx.paint()
        return surface
    return draw


def solve(matrix, vector):
    """Gaussian elimination for the small linear systems of a perspective mapping."""
    n = len(vector)
    m = [row[:] + [v] for row, v in zip(matrix, vector)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(n):
            if r != col:
                f = m[r][col] / m[col][col]
                m[r] = [a - f * b for a, b in zip(m[r], m[col])]
    return [m[i][n] / m[i][i] for i in range(n)]


def homography(src, dst):
    """The projective map taking the four points src onto dst."""
    rows, rhs = [], []
    for (x, y), (u, v) in zip(src, dst):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        rhs.append(u)
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        rhs.append(v)
    a, b, c, d, e, f, g, h = solve(rows, rhs)
    return lambda x, y: ((a * x + b * y + c) / (g * x + h * y + 1),
                         (d * x + e * y + f) / (g * x + h * y + 1))


# The side panel's card: where its corners lie on screen (the right edge recedes), and
# how strongly it shows through the field.
PANEL_CARD_CORNERS = ((96, 86), (470, 128), (492, 585), (58, 640))
PANEL_CARD_STRENGTH = 0.17
PANEL_CARD_SCALE = 0.5


def draw_side_panel(w, h):
    sx0, sy0, sx1, sy1 = PANEL_SCREEN
    wx0, wy0, wx1, wy1 = PANEL_WINDOW
    kx, ky = (wx1 - wx0) / (sx1 - sx0), (wy1 - wy0) / (sy1 - sy0)
    # The field exactly as the background has it under the panel, so that the panel's
    # edges disappear into the screen.
    surface, ctx = new_picture(w, h)
    ctx.translate(wx0, wy0)
    ctx.scale(kx, ky)
    ctx.translate(-sx0, -sy0)
    paint_field(ctx)
    # The card, flat, then seen at an angle through a perspective mapping.
    cw, ch = int(CARD_W * PANEL_CARD_SCALE), int(CARD_H * PANEL_CARD_SCALE)
    flat, fctx = new_picture(cw, ch)
    fctx.scale(PANEL_CARD_SCALE, PANEL_CARD_SCALE)
    paint_card(fctx, PS2_CARD)
    to_card = homography(PANEL_CARD_CORNERS, ((0, 0), (cw, 0), (cw, ch), (0, ch)))
    flat.flush()
    fdata, fstride = flat.get_data(), flat.get_stride()
    surface.flush()
    data, stride = surface.get_data(), surface.get_stride()

    def fade(d, reach):
        t = max(0.0, min(1.0, d / reach))
        return t * t * (3 - 2 * t)

    for py in range(h):
        y = sy0 + (py + 0.5 - wy0) / ky
        fy = fade(y - sy0, 40) * fade(sy1 - y, 150)
        for px in range(w):
            x = sx0 + (px + 0.5 - wx0) / kx
            s = PANEL_CARD_STRENGTH * fy * fade(x - sx0, 30) * fade(sx1 - x, 170)
            if s <= 0:
                continue
            u, v = to_card(x, y)
            u, v = u - 0.5, v - 0.5
            iu, iv = math.floor(u), math.floor(v)
            if iu < 0 or iv < 0 or iu >= cw - 1 or iv >= ch - 1:
                continue
            du, dv = u - iu, v - iv
            o = iv * fstride + iu * 4
            sample = [0.0] * 4
            for dy_, dx_, wgt in ((0, 0, (1 - du) * (1 - dv)), (0, 1, du * (1 - dv)),
                                  (1, 0, (1 - du) * dv), (1, 1, du * dv)):
                q = o + dy_ * fstride + dx_ * 4
                for c in range(4):
                    sample[c] += fdata[q + c] * wgt
            a = sample[3] / 255.0 * s
            q = py * stride + px * 4
            for c in range(3):
                # Premultiplied card colour over the opaque field.
                data[q + c] = int(data[q + c] * (1 - a) + sample[c] * s + 0.5)
    surface.mark_dirty()
    return surface


# ----------------------------------------------------------------------------
# Highlights, dialog panel, progress-bar frame

HIGHLIGHT_EDGE = (0.30, 0.42, 0.62)


def highlight(radius):
    """A translucent light-blue glass bar with darker edges (see ALPHA_LIMITS)."""
    def draw(w, h):
        surface, ctx = new_picture(w, h)
        rounded_rect(ctx, 0.5, 0.5, w - 1, h - 1, radius)
        ctx.set_source(linear(0, 0, 0, h, (0, (0.97, 0.985, 1.0, 0.72)),
                              (0.48, (0.84, 0.90, 0.98, 0.62)), (0.52, (0.76, 0.85, 0.97, 0.62)),
                              (1, (0.66, 0.78, 0.95, 0.78))))
        ctx.fill_preserve()
        ctx.set_source_rgba(*HIGHLIGHT_EDGE, 1.0)
        ctx.set_line_width(1)
        ctx.stroke()
        rounded_rect(ctx, 1.5, 1.5, w - 3, h - 3, max(0, radius - 1))
        ctx.set_source(linear(0, 0, 0, h, (0, (1, 1, 1, 0.9)), (0.5, (1, 1, 1, 0.2)),
                              (1, (1, 1, 1, 0.5))))
        ctx.stroke()
        return surface
    return draw


DIALOG_MARGIN = 11       # room for the shadow around the panel
DIALOG_RADIUS = 9
DIALOG_FRAME = (0.15, 0.16, 0.19)
DIALOG_ACCENT = 6        # thickness of the frame's heavy stretches


def dialog_outline(ctx, w, h, inset=0.0):
    m = DIALOG_MARGIN + inset
    rounded_rect(ctx, m, m, w - 2 * m, h - 2 * m, DIALOG_RADIUS - inset)


def draw_dialog_panel(w, h):
    surface, ctx = new_picture(w, h)
    paint_shadow(ctx, w, h, lambda c: dialog_outline(c, w, h), 9, (2, 4), 0.6)
    dialog_outline(ctx, w, h)
    ctx.set_source(linear(0, DIALOG_MARGIN, 0, h - DIALOG_MARGIN, (0, (0.985, 0.987, 0.99, 0.99)),
                          (0.6, (0.94, 0.945, 0.955, 0.99)), (1, (0.88, 0.89, 0.905, 0.99))))
    ctx.fill()
    # The heavy stretches of the frame: the top edge on the left, the bottom edge on the
    # right, each tapering into the thin line.
    ctx.save()
    dialog_outline(ctx, w, h)
    ctx.clip()
    m, t, run, taper = DIALOG_MARGIN, DIALOG_ACCENT, 0.42 * w, 0.16 * w
    ctx.move_to(0, 0)
    ctx.line_to(m + run, 0)
    ctx.curve_to(m + run + taper * 0.5, m, m + run + taper * 0.6, m + 1, m + run + taper, m + 1)
    ctx.line_to(m + run + taper, m)
    ctx.curve_to(m + run + taper * 0.5, m + 1, m + run + taper * 0.4, m + t, m + run, m + t)
    ctx.line_to(0, m + t)
    ctx.close_path()
    ctx.move_to(w, h)
    ctx.line_to(w - m - run, h)
    ctx.curve_to(w - m - run - taper * 0.5, h - m, w - m - run - taper * 0.6, h - m - 1,
                 w - m - run - taper, h - m - 1)
    ctx.line_to(w - m - run - taper, h - m)
    ctx.curve_to(w - m - run - taper * 0.5, h - m - 1, w - m - run - taper * 0.4, h - m - t,
                 w - m - run, h - m - t)
    ctx.line_to(w, h - m - t)
    ctx.close_path()
    ctx.set_source_rgb(*DIALOG_FRAME)
    ctx.fill()
    ctx.restore()
    dialog_outline(ctx, w, h, 0.75)
    ctx.set_line_width(1.5)
    ctx.set_source_rgb(*DIALOG_FRAME)
    ctx.stroke()
    # A fine light line inside the frame.
    ctx.save()
    dialog_outline(ctx, w, h, 2.5)
    ctx.set_line_width(1)
    ctx.set_source_rgba(1, 1, 1, 0.8)
    ctx.stroke()
    ctx.restore()
    return surface


# The progress bar: the outline is rows 0 and 20; the strips fill columns 2 to 365 and
# rows 2 to 18 from the screen's x 136 and y 268.
BAR_HEIGHT = 21


def draw_bar_frame(w, h):
    surface, ctx = new_picture(w, h)
    rounded_rect(ctx, 0.5, 0.5, w - 1, BAR_HEIGHT - 1, 4.5)
    ctx.set_source(linear(0, 0, 0, BAR_HEIGHT, (0, (0.80, 0.81, 0.83)), (0.2, (0.93, 0.935, 0.945)),
                          (1, (0.985, 0.987, 0.99))))
    ctx.fill_preserve()
    ctx.set_line_width(1)
    ctx.set_source_rgb(0.17, 0.18, 0.20)
    ctx.stroke()
    ctx.rectangle(2, 1, w - 4, 1)
    ctx.set_source_rgba(0, 0, 0, 0.18)
    ctx.fill()
    return add_reflection(surface, BAR_HEIGHT, strength=0.30)


# ----------------------------------------------------------------------------
# The progress-bar strips: 17 pixels each, exactly these colours


def strip(*runs):
    """runs: (first row, last row, top colour, bottom colour); rows between fade linearly."""
    rows = [None] * 17
    for first, last, top, bottom in runs:
        for r in range(first, last + 1):
            t = 0.0 if last == first else (r - first) / (last - first)
            rows[r] = tuple(int(a + (b - a) * t + 0.5) for a, b in zip(top, bottom))
    assert all(rows)
    return rows


def rgb(hexcode):
    return tuple(int(hexcode[i:i + 2], 16) for i in (0, 2, 4))


STRIPS = {
    34: strip((0, 0, rgb("1c1c1c"), rgb("1c1c1c")), (1, 7, rgb("ff836d"), rgb("f4745e")),
              (8, 15, rgb("cf1f00"), rgb("9b1700")), (16, 16, rgb("1c1c1c"), rgb("1c1c1c"))),
    35: strip((0, 7, rgb("ff8570"), rgb("f4745e")), (8, 16, rgb("cf1f00"), rgb("951600"))),
    36: strip((0, 0, rgb("000000"), rgb("000000")), (1, 7, rgb("6def6b"), rgb("6dd26b")),
              (8, 15, rgb("03aa00"), rgb("026f00")), (16, 16, rgb("000000"), rgb("000000"))),
    37: strip((0, 7, rgb("6df36b"), rgb("6dd26b")), (8, 16, rgb("03aa00"), rgb("026900"))),
    38: strip((0, 0, rgb("000000"), rgb("000000")), (1, 7, rgb("a0a0a0"), rgb("7c7c7c")),
              (8, 16, rgb("000000"), rgb("000000"))),
    39: strip((0, 7, rgb("a5a5a5"), rgb("7c7c7c")), (8, 16, rgb("000000"), rgb("000000"))),
}


# ----------------------------------------------------------------------------
# Symbols and icons


def draw_question(w, h):
    def motif(ctx, mw, mh):
        cx = 104
        layout, dx, dy = fit_text(ctx, "?", 80, mh - 14, bold=True)
        ctx.save()
        ctx.move_to(cx - 40 + dx, 6 + dy)
        PangoCairo.layout_path(ctx, layout)
        ctx.set_source(linear(0, 6, 0, mh - 8, (0, (0.30, 0.31, 0.34)), (0.45, (0.06, 0.06, 0.07)),
                              (1, (0.0, 0.0, 0.0))))
        ctx.fill_preserve()
        ctx.set_line_width(1)
        ctx.set_source_rgba(0, 0, 0, 0.9)
        ctx.stroke()
        ctx.restore()
    return reflected(motif, 112, strength=0.28)(w, h)


TRIANGLE_CENTRE = 125   # the dialogs' middle, in the picture's columns
TRIANGLE_TOP, TRIANGLE_BASE, TRIANGLE_HALF = 8, 72, 40


def triangle_path(ctx):
    ctx.move_to(TRIANGLE_CENTRE, TRIANGLE_TOP)
    ctx.line_to(TRIANGLE_CENTRE + TRIANGLE_HALF, TRIANGLE_BASE)
    ctx.line_to(TRIANGLE_CENTRE - TRIANGLE_HALF, TRIANGLE_BASE)
    ctx.close_path()


def draw_triangle(w, h):
    def motif(ctx, mw, mh):
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        triangle_path(ctx)
        ctx.set_line_width(8)
        ctx.set_source_rgb(0.05, 0.05, 0.05)
        ctx.stroke_preserve()
        ctx.set_source(linear(0, TRIANGLE_TOP, 0, TRIANGLE_BASE, (0, (1.0, 0.42, 0.32)),
                              (0.55, (0.90, 0.12, 0.06)), (1, (0.70, 0.06, 0.03))))
        ctx.fill()
        # Gloss over the upper half.
        ctx.save()
        triangle_path(ctx)
        ctx.clip()
        ctx.rectangle(0, 0, mw, (TRIANGLE_TOP + TRIANGLE_BASE) / 2)
        ctx.set_source(linear(0, TRIANGLE_TOP, 0, 42, (0, (1, 1, 1, 0.45)), (1, (1, 1, 1, 0.05))))
        ctx.fill()
        ctx.restore()
        # The exclamation mark.
        cx = TRIANGLE_CENTRE
        ctx.move_to(cx - 4.5, 29)
        ctx.line_to(cx + 4.5, 29)
        ctx.line_to(cx + 2.5, 56)
        ctx.line_to(cx - 2.5, 56)
        ctx.close_path()
        ctx.set_line_width(2)
        ctx.set_source_rgb(0.03, 0.03, 0.03)
        ctx.fill_preserve()
        ctx.stroke()
        ctx.arc(cx, 63.5, 3.8, 0, 2 * math.pi)
        ctx.fill()
    return reflected(motif, 79, strength=0.2, fade_rows=26)(w, h)


DISC_CENTRE, DISC_RADIUS = (100, 42), 37


def draw_disc(light, dark, mark):
    def motif(ctx, mw, mh):
        cx, cy = DISC_CENTRE
        r = DISC_RADIUS
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source(radial(cx - r * 0.3, cy - r * 0.4, 0, cx, cy, r * 1.05,
                              (0, light), (0.7, dark), (1, tuple(c * 0.6 for c in dark))))
        ctx.fill()
        ctx.arc(cx, cy, r - 0.75, 0, 2 * math.pi)
        ctx.set_line_width(1.5)
        ctx.set_source_rgba(0, 0, 0, 0.45)
        ctx.stroke()
        # The mark, with a soft shadow beneath it.
        ctx.save()
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.set_line_width(9)
        for dx, dy, colour in ((1.2, 2.0, (0, 0, 0, 0.28)), (0, 0, (1, 1, 1, 1))):
            if mark == "check":
                ctx.move_to(cx - 17 + dx, cy + 1 + dy)
                ctx.line_to(cx - 5 + dx, cy + 13 + dy)
                ctx.line_to(cx + 18 + dx, cy - 13 + dy)
            else:
                k = 14
                ctx.move_to(cx - k + dx, cy - k + dy)
                ctx.line_to(cx + k + dx, cy + k + dy)
                ctx.move_to(cx + k + dx, cy - k + dy)
                ctx.line_to(cx - k + dx, cy + k + dy)
            ctx.set_source_rgba(*colour)
            ctx.stroke()
        ctx.restore()
        # Gloss: a bright cap over the upper part.
        ctx.save()
        ctx.translate(cx, cy - r * 0.42)
        ctx.scale(r * 0.78, r * 0.5)
        ctx.arc(0, 0, 1, 0, 2 * math.pi)
        ctx.restore()
        ctx.set_source(linear(0, cy - r, 0, cy, (0, (1, 1, 1, 0.62)), (1, (1, 1, 1, 0.0))))
        ctx.fill()
    return reflected(motif, 84, strength=0.30, fade_rows=30)


def draw_usb(w, h):
    surface, ctx = new_picture(w, h)
    paint_shadow(ctx, w, h, lambda c: rounded_rect(c, 1, 3, 34, 16, 4), 2, (1, 1.5), 0.5)
    # The metal plug.
    ctx.rectangle(33.5, 6.5, 13, 10)
    ctx.set_source(linear(0, 6.5, 0, 16.5, (0, (0.93, 0.94, 0.95)), (0.5, (0.70, 0.71, 0.73)),
                          (1, (0.52, 0.53, 0.55))))
    ctx.fill_preserve()
    ctx.set_line_width(1)
    ctx.set_source_rgb(0.35, 0.36, 0.38)
    ctx.stroke()
    for x in (37, 42):
        ctx.rectangle(x, 9, 2.5, 2)
        ctx.set_source_rgb(0.15, 0.15, 0.17)
        ctx.fill()
    # The black body.
    rounded_rect(ctx, 1, 3, 34, 16, 4)
    ctx.set_source(linear(0, 3, 0, 19, (0, (0.30, 0.31, 0.33)), (0.4, (0.08, 0.08, 0.09)),
                          (1, (0.0, 0.0, 0.0))))
    ctx.fill_preserve()
    ctx.set_source_rgba(0, 0, 0, 1)
    ctx.stroke()
    rounded_rect(ctx, 3, 4.5, 30, 5, 2.5)
    ctx.set_source(linear(0, 4.5, 0, 9.5, (0, (1, 1, 1, 0.45)), (1, (1, 1, 1, 0.05))))
    ctx.fill()
    # A lanyard hole and an activity light.
    ctx.arc(5.5, 11, 1.6, 0, 2 * math.pi)
    ctx.set_source_rgb(0.55, 0.56, 0.6)
    ctx.set_line_width(0.8)
    ctx.stroke()
    ctx.arc(29.5, 15, 1.1, 0, 2 * math.pi)
    ctx.set_source_rgb(0.35, 0.75, 1.0)
    ctx.fill()
    return surface


def draw_hdd(w, h):
    surface, ctx = new_picture(w, h)
    paint_shadow(ctx, w, h, lambda c: rounded_rect(c, 2, 1, 48, 48, 4), 2, (1, 1.5), 0.5)
    # The case.
    rounded_rect(ctx, 2, 1, 48, 48, 4)
    ctx.set_source(linear(0, 0, w, h, (0, (0.86, 0.87, 0.89)), (1, (0.50, 0.51, 0.54))))
    ctx.fill_preserve()
    ctx.set_line_width(1)
    ctx.set_source_rgb(0.25, 0.26, 0.28)
    ctx.stroke()
    rounded_rect(ctx, 5, 4, 42, 42, 3)
    ctx.set_source(linear(0, 4, 0, 46, (0, (0.30, 0.31, 0.33)), (1, (0.45, 0.46, 0.48))))
    ctx.fill()
    for x, y in ((4.5, 3.5), (47.5, 3.5), (4.5, 46.5), (47.5, 46.5)):
        ctx.arc(x, y, 1.3, 0, 2 * math.pi)
        ctx.set_source_rgb(0.35, 0.36, 0.38)
        ctx.fill()
    # The platter, a mirror reflecting the light in two bright sectors.
    cx, cy, r = 24, 22, 17
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source(radial(cx, cy, 0, cx, cy, r, (0, (0.95, 0.96, 0.98)), (0.6, (0.78, 0.80, 0.84)),
                          (1, (0.60, 0.62, 0.66))))
    ctx.fill()
    for a in (-2.4, 0.74):
        ctx.move_to(cx, cy)
        ctx.arc(cx, cy, r, a, a + 0.45)
        ctx.close_path()
        ctx.set_source_rgba(1, 1, 1, 0.6)
        ctx.fill()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source_rgba(0.2, 0.2, 0.22, 0.8)
    ctx.stroke()
    ctx.arc(cx, cy, 4, 0, 2 * math.pi)
    ctx.set_source(radial(cx - 1, cy - 1, 0, cx, cy, 4, (0, (0.95, 0.95, 0.97)), (1, (0.45, 0.46, 0.5))))
    ctx.fill()
    # The head arm from its pivot in the lower right.
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.move_to(41, 39)
    ctx.line_to(30, 14)
    ctx.set_line_width(3.5)
    ctx.set_source_rgb(0.15, 0.15, 0.17)
    ctx.stroke()
    ctx.move_to(41, 39)
    ctx.line_to(30, 14)
    ctx.set_line_width(1.5)
    ctx.set_source_rgb(0.62, 0.63, 0.66)
    ctx.stroke()
    ctx.arc(41, 39, 4.5, 0, 2 * math.pi)
    ctx.set_source(radial(40, 38, 0, 41, 39, 4.5, (0, (0.8, 0.8, 0.82)), (1, (0.25, 0.25, 0.28))))
    ctx.fill()
    return surface


# ----------------------------------------------------------------------------
# Banner and thanks

PRODUCT = "Tarnwick"
VERSION = "v1.0"
CREDIT = "© 2026 zespół Tarnwick"
BANNER_INK = (0.13, 0.14, 0.16)


def draw_banner(w, h):
    def motif(ctx, mw, mh):
        layout, dx, dy = fit_text(ctx, PRODUCT, mw, 38, bold=True)
        ix, _, iw, _ = ink_box(layout)
        ctx.move_to(4 - ix, 3 + dy)
        PangoCairo.layout_path(ctx, layout)
        ctx.set_source(linear(0, 3, 0, 41, (0, (0.36, 0.38, 0.42)), (0.5, (0.10, 0.11, 0.13)),
                              (1, (0.0, 0.0, 0.0))))
        ctx.fill()
        # A rule under the name, fading out to the right.
        ctx.rectangle(4, 46, mw - 8, 1)
        ctx.set_source(linear(4, 0, mw - 4, 0, (0, (*BANNER_INK, 0.9)), (0.7, (*BANNER_INK, 0.5)),
                              (1, (*BANNER_INK, 0.0))))
        ctx.fill()
        ctx.rectangle(4, 47, mw - 8, 1)
        ctx.set_source(linear(4, 0, mw - 4, 0, (0, (1, 1, 1, 0.8)), (1, (1, 1, 1, 0.0))))
        ctx.fill()
        for text, bold, right in ((CREDIT, False, False), (VERSION, True, True)):
            layout = make_layout(ctx, text, 11.5, bold)
            ix, iy, iw, ih = ink_box(layout)
            x = mw - 6 - iw - ix if right else 5 - ix
            ctx.move_to(x, 51 - iy)
            ctx.set_source_rgb(*BANNER_INK)
            PangoCairo.show_layout(ctx, layout)
    return reflected(motif, 64, strength=0.28, fade_rows=21)(w, h)


THANKS_HEADING = "Dziękujemy:"
THANKS_PARAGRAPHS = (
    "Wszystkim, którzy sprawdzali Tarnwick na swoich kartach pamięci, cierpliwie opisywali "
    "każdy błąd i podsuwali pomysły. Bez Was ten program nie byłby gotowy.",
    "Twórcom wolnego oprogramowania, z którego powstał: GCC, CMake, Ninja, Cairo, Pango "
    "i czcionek DejaVu.",
)
THANKS_SIGNATURE = "zespół Tarnwick, grudzień 2026"
THANKS_INK = (0.10, 0.11, 0.13)


# The thanks panel stays clear of the dialog frame it is drawn on.
THANKS_PANEL = (4, 14, 8, 4)   # left, top, right and bottom insets


def keep_short_words(text):
    """Polish typesetting: a one-letter word never ends a line."""
    return re.sub(r"(?<=\s)([aiouwzAIOUWZ]) ", "\\1\u00a0", text)


def draw_thanks(w, h):
    surface, ctx = new_picture(w, h)
    left, top, right, bottom = THANKS_PANEL
    rounded_rect(ctx, left, top, w - left - right, h - top - bottom, 10)
    ctx.set_source(linear(0, top, 0, h - bottom, (0, (1, 1, 1, 0.70)),
                          (1, (0.95, 0.955, 0.965, 0.40))))
    ctx.fill()
    margin, y = 24, top + 12
    ctx.set_source_rgb(*THANKS_INK)
    layout = make_layout(ctx, THANKS_HEADING, 22, bold=True, align=Pango.Alignment.LEFT)
    ctx.move_to(margin, y)
    PangoCairo.show_layout(ctx, layout)
    y += layout.get_pixel_size()[1] + 6
    ctx.rectangle(margin, y, w - 2 * margin, 1)
    ctx.set_source(linear(margin, 0, w - margin, 0, (0, (*THANKS_INK, 0.7)), (1, (*THANKS_INK, 0.0))))
    ctx.fill()
    ctx.rectangle(margin, y + 1, w - 2 * margin, 1)
    ctx.set_source(linear(margin, 0, w - margin, 0, (0, (1, 1, 1, 0.9)), (1, (1, 1, 1, 0.0))))
    ctx.fill()
    y += 14
    ctx.set_source_rgb(*THANKS_INK)
    for paragraph in THANKS_PARAGRAPHS:
        layout = make_layout(ctx, keep_short_words(paragraph), 15, align=Pango.Alignment.LEFT)
        layout.set_width((w - 2 * margin) * Pango.SCALE)
        layout.set_wrap(Pango.WrapMode.WORD)
        layout.set_spacing(int(3 * Pango.SCALE))
        ctx.move_to(margin, y)
        PangoCairo.show_layout(ctx, layout)
        y += layout.get_pixel_size()[1] + 16
    layout = make_layout(ctx, "— " + THANKS_SIGNATURE, 15, align=Pango.Alignment.LEFT)
    desc = layout.get_font_description()
    desc.set_style(Pango.Style.ITALIC)
    layout.set_font_description(desc)
    tw, th = layout.get_pixel_size()
    ctx.move_to(w - margin - tw, h - bottom - 16 - th)
    PangoCairo.show_layout(ctx, layout)
    assert y - 16 < h - bottom - 16 - th, "the thanks text no longer fits its panel: %d" % y
    return surface


# ----------------------------------------------------------------------------
# The pictures, in number order: (number, file name, width, height, bits, drawer)

# The noise added to the opaque pictures: mostly nothing, one level up or down now and then.
DITHER_STEPS = (-1, 0, 0, 1)


def tx(text, bold=False, size=TEXT_SIZE, left=False):
    return text_picture(text, bold, size, left)


PICTURES = [
    (1, "background", 640, 512, 24, draw_background),
    (2, "slot_title", 336, 68, 32, reflected_text("Wybierz slot", 42, 4, 36)),
    (3, "slot1_label", 131, 54, 32, reflected_text("slot 1", 19, 2, 15)),
    (4, "slot2_label", 109, 50, 32, reflected_text("slot 2", 19, 2, 15)),
    (5, "ps2_card", 167, 154, 32, card_photograph(PS2_CARD, 98, (94, 72), -5)),
    (6, "no_card", 229, 157, 32, draw_question),
    (7, "selection_bar", 507, 22, 32, highlight(3)),
    (8, "answer_highlight", 149, 36, 32, highlight(6)),
    (9, "slot_highlight", 153, 24, 32, highlight(5)),
    (10, "side_panel", 346, 512, 24, draw_side_panel),
    (11, "banner", 484, 85, 32, draw_banner),
    (12, "ps2_heading", 185, 20, 32, tx("PS2 Memory Card", True, size=None, left=True)),
    (13, "format_label", 110, 12, 32, tx("Formatowanie", left=True)),
    (14, "unformat_label", 129, 13, 32, tx("Odformatowanie", left=True)),
    (15, "full_label", 41, 15, 32, tx("pełne")),
    (16, "quick_label", 60, 17, 32, tx("szybkie")),
    (17, "image_write_label", 183, 16, 32, tx("Tworzenie obrazu karty", left=True)),
    (18, "image_read_label", 192, 16, 32, tx("Wgrywanie obrazu karty", left=True)),
    (19, "dialog_panel", 429, 311, 32, draw_dialog_panel),
    (20, "warning", 237, 135, 32, draw_triangle),
    (21, "size_prompt", 288, 18, 32, tx("Wybierz wielkość swojej karty")),
    (22, "size_8mb", 51, 16, 32, tx("8 MB", True, SIZE_CHOICE_SIZE)),
    (23, "size_16mb", 64, 16, 32, tx("16 MB", True, SIZE_CHOICE_SIZE)),
    (24, "size_32mb", 65, 16, 32, tx("32 MB", True, SIZE_CHOICE_SIZE)),
    (25, "size_64mb", 65, 16, 32, tx("64 MB", True, SIZE_CHOICE_SIZE)),
    (26, "size_128mb", 77, 16, 32, tx("128 MB", True, SIZE_CHOICE_SIZE)),
    (27, "yes", 51, 23, 32, tx("Tak", True, size=None)),
    (28, "no", 46, 23, 32, tx("Nie", True, size=None)),
    (29, "format_question", 388, 69, 32,
     tx("Czy na pewno chcesz sformatować kartę pamięci?\n\n"
        "Formatowanie spowoduje utratę wszystkich\ndanych zapisanych na karcie!")),
    (30, "do_not_remove", 326, 18, 32, tx("Proszę nie wyjmować karty pamięci")),
    (31, "success", 285, 17, 32, tx("Operacja zakończona powodzeniem.")),
    (32, "failure", 308, 17, 32, tx("Operacja zakończona niepowodzeniem.")),
    (33, "bar_frame", 368, 41, 32, draw_bar_frame),
    (34, "red_cap", 1, 17, 24, None),
    (35, "red_body", 1, 17, 24, None),
    (36, "green_cap", 1, 17, 24, None),
    (37, "green_body", 1, 17, 24, None),
    (38, "grey_cap", 1, 17, 24, None),
    (39, "grey_body", 1, 17, 24, None),
    (40, "unformat_question", 360, 82, 32,
     tx("Czy na pewno chcesz odformatować swoją\nkartę pamięci?\n\n"
        "Odformatowanie spowoduje utratę wszystkich\ndanych zapianych na karcie!")),
    (41, "image_write_prompt", 344, 35, 32,
     tx("Na jakim nośniku chcesz zapisać utworzony\nobraz karty pamięci?")),
    (42, "image_read_prompt", 331, 35, 32,
     tx("Z jakiego nośnika chcesz wczytać obraz\nkarty pamięci?")),
    (43, "usb_stick", 48, 22, 32, draw_usb),
    (44, "hard_disk", 53, 51, 32, draw_hdd),
    (45, "image_read_question", 405, 72, 32,
     tx("Czy na pewno chcesz wczytać obraz karty pamięci?\n\n"
        "Operacja ta spowoduje utratę wszystkich danych\nzgromadzonych na karcie!")),
    (46, "psx_card", 163, 150, 32, card_photograph(PSX_CARD, 96, (92, 70), -5)),
    (47, "psx_heading", 188, 22, 32, tx("PSX Memory Card", True, size=None, left=True)),
    (48, "check_disc", 200, 120, 32, draw_disc((0.62, 0.96, 0.50), (0.08, 0.62, 0.12), "check")),
    (49, "cross_disc", 200, 120, 32, draw_disc((1.0, 0.58, 0.48), (0.82, 0.10, 0.06), "cross")),
    (50, "thanks", 388, 286, 32, draw_thanks),
]


def dithered(pixels, seed):
    """Breaks up the steps of the large, slow gradients with a faint, fixed noise of one
    level either way; pure black stays black."""
    noise = random.Random(seed)
    for i in range(0, len(pixels), 3):
        if pixels[i] or pixels[i + 1] or pixels[i + 2]:
            d = noise.choice(DITHER_STEPS)
            for c in range(i, i + 3):
                pixels[c] = max(0, min(255, pixels[c] + d))
    return pixels


def file_name(number, name):
    return "%02d_%s.tga" % (number, name)


def render(number, w, h, bits, drawer):
    if number in STRIPS:
        return bytearray(c for r, g, b in STRIPS[number] for c in (b, g, r))
    result = drawer(w, h)
    assert (result.get_width(), result.get_height()) == (w, h), number
    if bits == 24:
        return dithered(opaque_bgr(result), number)
    pixels = unpremultiplied_bgra(result)
    if number in ALPHA_LIMITS:
        pixels = limit_alpha(pixels, ALPHA_LIMITS[number])
    return pixels


def main():
    assert sys.byteorder == "little", "the pixel conversions assume a little-endian machine"
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "assets", "skin")
    os.makedirs(out, exist_ok=True)
    only = set(int(a) for a in sys.argv[2:])
    for number, name, w, h, bits, drawer in PICTURES:
        if only and number not in only:
            continue
        pixels = render(number, w, h, bits, drawer)
        with open(os.path.join(out, file_name(number, name)), "wb") as f:
            f.write(tga_bytes(w, h, bits, pixels))


if __name__ == "__main__":
    main()
