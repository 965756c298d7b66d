#!/usr/bin/python3
"""Draws the 50 skin pictures of the menu interface and writes them as TGA files.

Run it by hand after changing the art (the build only embeds the committed files):

    /usr/bin/python3 tools/skin/make_skin.py [output-folder]      (default: assets/skin)

Needs Debian's python3-cairo, python3-gi, python3-gi-cairo, gir1.2-pango-1.0 and
fonts-dejavu-core. Every picture is listed in PICTURES below with its number, file name,
size, depth and the routine that draws it; the texts and colours are the sources to edit.
Files are uncompressed true-colour TGA (type 2, no image ID, no colour map) with the top
row first: 32-bit pictures as B, G, R, A, 24-bit pictures as B, G, R.
"""

import math
import os
import struct
import sys

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

FONT = "DejaVu Sans"
FONT_BOLD = "DejaVu Sans Bold"
BLACK = (0.0, 0.0, 0.0)

# The translucent highlights keep their stored alpha at or below these limits: the menus
# rely on seeing the screen through them.
SELECTION_BAR_MAX_ALPHA = 148
ANSWER_HIGHLIGHT_MAX_ALPHA = 148
SLOT_HIGHLIGHT_MAX_ALPHA = 158

# Screen colours shared by several pictures.
FIELD_LIGHT = (0.965, 0.965, 0.97)
FIELD_DARK = (0.70, 0.705, 0.72)
FRAME_DARK = (0.16, 0.17, 0.19)


# ----------------------------------------------------------------------------
# Surfaces and output


def new_picture(w, h):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    return surface, cairo.Context(surface)


def unpremultiplied_bgra(surface):
    """Cairo keeps premultiplied native-endian ARGB; TGA wants straight B, G, R, A."""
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
    layout.set_text(text, -1)
    return layout


def ink_box(layout):
    ink, _ = layout.get_extents()
    s = float(Pango.SCALE)
    return ink.x / s, ink.y / s, ink.width / s, ink.height / s


def fit_text(ctx, text, w, h, bold=False, align=Pango.Alignment.CENTER, spacing=0.0,
             max_size=200.0):
    """The largest layout whose ink fits w x h, and where to put it to centre the ink."""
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
    return layout, (w - iw) / 2 - ix, (h - ih) / 2 - iy


def draw_text(ctx, text, x, y, w, h, colour=BLACK, bold=False, spacing=0.0,
              align=Pango.Alignment.CENTER):
    layout, dx, dy = fit_text(ctx, text, w, h, bold, align, spacing)
    ctx.save()
    ctx.set_source_rgb(*colour)
    ctx.move_to(x + dx, y + dy)
    PangoCairo.show_layout(ctx, layout)
    ctx.restore()


def text_picture(text, bold=False, spacing=0.0):
    def draw(w, h):
        surface, ctx = new_picture(w, h)
        draw_text(ctx, text, 0, 0, w, h, bold=bold, spacing=spacing)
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


def vertical(y0, y1, *stops):
    g = cairo.LinearGradient(0, y0, 0, y1)
    for offset, colour in stops:
        g.add_color_stop_rgba(offset, *colour) if len(colour) == 4 else \
            g.add_color_stop_rgb(offset, *colour)
    return g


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
# #1 background and #10 side panel


TOP_BAR = (0, 25)       # rows 0 to 24
TOP_BAND = (25, 58)     # rows 25 to 57
FIELD = (58, 453)       # rows 58 to 452
BOTTOM_BAR = (455, 480)  # rows 455 to 479
BOTTOM_BAND = (480, 512)  # rows 480 to 511


def paint_field(ctx, w, h):
    """The light field, lightest towards the upper left; drawn in screen coordinates."""
    ctx.set_source_rgb(*FIELD_DARK)
    ctx.paint()
    light = cairo.RadialGradient(40, 20, 0, 40, 20, 760)
    light.add_color_stop_rgb(0.0, *FIELD_LIGHT)
    light.add_color_stop_rgb(0.45, 0.885, 0.888, 0.90)
    light.add_color_stop_rgb(1.0, *FIELD_DARK)
    ctx.set_source(light)
    ctx.paint()


def paint_bar(ctx, w, y0, y1):
    ctx.rectangle(0, y0, w, y1 - y0)
    ctx.set_source(vertical(y0, y1, (0, (0.62, 0.63, 0.65)), (0.5, (0.50, 0.51, 0.53)),
                            (1, (0.36, 0.37, 0.39))))
    ctx.fill()
    ctx.rectangle(0, y0, w, 1)
    ctx.set_source_rgb(0.74, 0.75, 0.77)
    ctx.fill()
    ctx.rectangle(0, y1 - 1, w, 1)
    ctx.set_source_rgb(0.24, 0.25, 0.27)
    ctx.fill()


def draw_background(w, h):
    surface, ctx = new_picture(w, h)
    ctx.save()
    ctx.rectangle(0, FIELD[0], w, BOTTOM_BAR[0] - FIELD[0])
    ctx.clip()
    paint_field(ctx, w, h)
    ctx.restore()
    # The field's lower edge: a two-row shadow where it meets the bottom bar.
    ctx.rectangle(0, FIELD[1], w, BOTTOM_BAR[0] - FIELD[1])
    ctx.set_source_rgb(0.42, 0.43, 0.45)
    ctx.fill()
    paint_bar(ctx, w, *TOP_BAR)
    paint_bar(ctx, w, *BOTTOM_BAR)
    for y0, y1 in (TOP_BAND, BOTTOM_BAND):
        ctx.rectangle(0, y0, w, y1 - y0)
        ctx.set_source_rgb(0, 0, 0)
        ctx.fill()
    return surface


def draw_side_panel(w, h):
    surface, ctx = new_picture(w, h)
    ctx.set_source_rgb(0.9, 0.9, 0.92)
    ctx.paint()
    return surface


# ----------------------------------------------------------------------------
# Highlights, panel, frames


def highlight(limit, radius):
    def draw(w, h):
        surface, ctx = new_picture(w, h)
        rounded_rect(ctx, 0.5, 0.5, w - 1, h - 1, radius)
        ctx.set_source(vertical(0, h, (0, (1, 1, 1, 1.0)), (1, (0.86, 0.9, 0.96, 0.85))))
        ctx.fill_preserve()
        ctx.set_source_rgba(0.45, 0.5, 0.6, 1.0)
        ctx.set_line_width(1)
        ctx.stroke()
        data = surface.get_data()
        return surface, limit
    return draw


def draw_dialog_panel(w, h):
    surface, ctx = new_picture(w, h)
    rounded_rect(ctx, 10, 10, w - 20, h - 20, 6)
    ctx.set_source_rgba(0.96, 0.96, 0.97, 0.96)
    ctx.fill_preserve()
    ctx.set_source_rgb(*FRAME_DARK)
    ctx.set_line_width(2)
    ctx.stroke()
    return surface


def draw_bar_frame(w, h):
    surface, ctx = new_picture(w, h)
    rounded_rect(ctx, 0.5, 0.5, w - 1, 20, 4)
    ctx.set_source_rgb(0.9, 0.9, 0.9)
    ctx.fill_preserve()
    ctx.set_source_rgb(*FRAME_DARK)
    ctx.set_line_width(1)
    ctx.stroke()
    return add_reflection(surface, 21)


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
# Icons and photographs (first pass)


def draw_placeholder_card(colour):
    def draw(w, h):
        surface, ctx = new_picture(w, h)
        rounded_rect(ctx, w / 2 - 50, 8, 100, h - 20, 6)
        ctx.set_source_rgb(*colour)
        ctx.fill()
        return surface
    return draw


def draw_question(w, h):
    def motif(ctx, mw, mh):
        draw_text(ctx, "?", 104 - 45, 8, 90, mh - 12, bold=True)
    return reflected(motif, 104)(w, h)


def draw_triangle(w, h):
    def motif(ctx, mw, mh):
        cx = 125
        ctx.move_to(cx, 4)
        ctx.line_to(cx + 40, mh - 4)
        ctx.line_to(cx - 40, mh - 4)
        ctx.close_path()
        ctx.set_source_rgb(0.85, 0.1, 0.05)
        ctx.fill_preserve()
        ctx.set_source_rgb(0, 0, 0)
        ctx.set_line_width(3)
        ctx.stroke()
        draw_text(ctx, "!", cx - 10, 26, 20, mh - 38, bold=True)
    return reflected(motif, 76)(w, h)


def draw_disc(colour, mark):
    def motif(ctx, mw, mh):
        cx, cy, r = 100, 40, 36
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source_rgb(*colour)
        ctx.fill()
        ctx.set_source_rgb(1, 1, 1)
        ctx.set_line_width(8)
        if mark == "check":
            ctx.move_to(cx - 18, cy)
            ctx.line_to(cx - 5, cy + 14)
            ctx.line_to(cx + 18, cy - 14)
        else:
            ctx.move_to(cx - 14, cy - 14)
            ctx.line_to(cx + 14, cy + 14)
            ctx.move_to(cx + 14, cy - 14)
            ctx.line_to(cx - 14, cy + 14)
        ctx.stroke()
    return reflected(motif, 80)


def draw_usb(w, h):
    surface, ctx = new_picture(w, h)
    rounded_rect(ctx, 1, 3, 34, 16, 3)
    ctx.set_source_rgb(0.05, 0.05, 0.06)
    ctx.fill()
    ctx.rectangle(35, 6, 12, 10)
    ctx.set_source_rgb(0.7, 0.7, 0.72)
    ctx.fill()
    return surface


def draw_hdd(w, h):
    surface, ctx = new_picture(w, h)
    rounded_rect(ctx, 2, 1, 49, 49, 4)
    ctx.set_source_rgb(0.55, 0.56, 0.58)
    ctx.fill()
    ctx.arc(26, 22, 18, 0, 2 * math.pi)
    ctx.set_source_rgb(0.85, 0.86, 0.9)
    ctx.fill()
    return surface


def draw_banner(w, h):
    def motif(ctx, mw, mh):
        draw_text(ctx, "Tarnwick", 0, 2, mw, 40, bold=True)
        ctx.save()
        layout = make_layout(ctx, "zespół Tarnwick · 2026", 11)
        ctx.move_to(12, 45)
        PangoCairo.show_layout(ctx, layout)
        layout = make_layout(ctx, "v1.0", 11, bold=True)
        ctx.move_to(mw - 40, 45)
        PangoCairo.show_layout(ctx, layout)
        ctx.restore()
    return reflected(motif, 60)(w, h)


THANKS = ("Dziękujemy:\n\n"
          "Wszystkim, którzy sprawdzali Tarnwick na swoich kartach pamięci i cierpliwie "
          "opisywali każdy błąd.\n\n"
          "Autorom wolnych narzędzi, dzięki którym ten program powstał.\n\n"
          "— zespół Tarnwick")


def draw_thanks(w, h):
    surface, ctx = new_picture(w, h)
    rounded_rect(ctx, 0.5, 0.5, w - 1, h - 1, 8)
    ctx.set_source_rgba(1, 1, 1, 0.45)
    ctx.fill()
    layout = make_layout(ctx, THANKS, 15, align=Pango.Alignment.LEFT)
    layout.set_width((w - 40) * Pango.SCALE)
    layout.set_wrap(Pango.WrapMode.WORD)
    ctx.move_to(20, 20)
    ctx.set_source_rgb(0.1, 0.1, 0.12)
    PangoCairo.show_layout(ctx, layout)
    return surface


# ----------------------------------------------------------------------------
# The pictures, in number order: (number, file name, width, height, bits, drawer)


def tx(text, bold=False):
    return text_picture(text, bold)


PICTURES = [
    (1, "background", 640, 512, 24, draw_background),
    (2, "slot_title", 336, 68, 32, reflected_text("Wybierz slot", 44, 4, 34)),
    (3, "slot1_label", 131, 54, 32, reflected_text("slot 1", 22, 2, 18)),
    (4, "slot2_label", 109, 50, 32, reflected_text("slot 2", 22, 2, 18)),
    (5, "ps2_card", 167, 154, 32, draw_placeholder_card((0.08, 0.08, 0.09))),
    (6, "no_card", 229, 157, 32, draw_question),
    (7, "selection_bar", 507, 22, 32, highlight(SELECTION_BAR_MAX_ALPHA, 3)),
    (8, "answer_highlight", 149, 36, 32, highlight(ANSWER_HIGHLIGHT_MAX_ALPHA, 6)),
    (9, "slot_highlight", 153, 24, 32, highlight(SLOT_HIGHLIGHT_MAX_ALPHA, 5)),
    (10, "side_panel", 346, 512, 24, draw_side_panel),
    (11, "banner", 484, 85, 32, draw_banner),
    (12, "ps2_heading", 185, 20, 32, tx("PS2 Memory Card", True)),
    (13, "format_label", 110, 12, 32, tx("Formatowanie")),
    (14, "unformat_label", 129, 13, 32, tx("Odformatowanie")),
    (15, "full_label", 41, 15, 32, tx("pełne")),
    (16, "quick_label", 60, 17, 32, tx("szybkie")),
    (17, "image_write_label", 183, 16, 32, tx("Tworzenie obrazu karty")),
    (18, "image_read_label", 192, 16, 32, tx("Wgrywanie obrazu karty")),
    (19, "dialog_panel", 429, 311, 32, draw_dialog_panel),
    (20, "warning", 237, 135, 32, draw_triangle),
    (21, "size_prompt", 288, 18, 32, tx("Wybierz wielkość swojej karty")),
    (22, "size_8mb", 51, 16, 32, tx("8 MB", True)),
    (23, "size_16mb", 64, 16, 32, tx("16 MB", True)),
    (24, "size_32mb", 65, 16, 32, tx("32 MB", True)),
    (25, "size_64mb", 65, 16, 32, tx("64 MB", True)),
    (26, "size_128mb", 77, 16, 32, tx("128 MB", True)),
    (27, "yes", 51, 23, 32, tx("Tak", True)),
    (28, "no", 46, 23, 32, tx("Nie", True)),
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
    (46, "psx_card", 163, 150, 32, draw_placeholder_card((0.62, 0.63, 0.65))),
    (47, "psx_heading", 188, 22, 32, tx("PSX Memory Card", True)),
    (48, "check_disc", 200, 120, 32, draw_disc((0.1, 0.65, 0.15), "check")),
    (49, "cross_disc", 200, 120, 32, draw_disc((0.8, 0.1, 0.08), "cross")),
    (50, "thanks", 388, 286, 32, draw_thanks),
]


def file_name(number, name):
    return "%02d_%s.tga" % (number, name)


def render(number, w, h, bits, drawer):
    if number in STRIPS:
        return bytearray(b for r, g, b_ in STRIPS[number] for b in (b_, g, r))
    result = drawer(w, h)
    limit = None
    if isinstance(result, tuple):
        result, limit = result
    assert (result.get_width(), result.get_height()) == (w, h), number
    if bits == 24:
        return opaque_bgr(result)
    pixels = unpremultiplied_bgra(result)
    if limit is not None:
        pixels = limit_alpha(pixels, limit)
    return pixels


def main():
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
