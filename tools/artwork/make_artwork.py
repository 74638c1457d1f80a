"""Draws the editor's ten pictures into resources/ and, on request, a preview of the whole editor.

    /usr/bin/python3 tools/artwork/make_artwork.py [--out DIR] [--preview DIR]

The same command writes the same bytes: every texture comes from a fixed seed and the PNG files carry
no time stamp or other varying data.
"""

import argparse
import pathlib

import cairo
import numpy as np

import background
import knob
import lamp
import layout
import pngfile
import raster
import toggle

ROOT = pathlib.Path(__file__).resolve().parents[2]

BACKGROUNDS = {"amp_clean.png": background.CLEAN, "amp_lead.png": background.LEAD, "amp_off.png": background.OFF}


def draw_all():
    """Every picture by file name: backgrounds as opaque pictures, the others as premultiplied layers."""
    pictures = {name: background.render(state) for name, state in BACKGROUNDS.items()}
    pictures["knob_silver.png"] = knob.render()
    pictures["power_switch_up.png"] = toggle.render(+1)
    pictures["power_switch_down.png"] = toggle.render(-1)
    # The small switches sit on the white strip, where the washer needs its shadow to stand out.
    for name, direction in (("toggle_small_up.png", +1), ("toggle_small_down.png", -1)):
        pictures[name] = toggle.render(direction, layout.SMALL_SWITCH_SIZE, washer_shadow=0.35)
    pictures["led_blue_on.png"] = lamp.render(True)
    pictures["led_blue_off.png"] = lamp.render(False)
    return pictures


def write_all(pictures, out_dir):
    for name, picture in pictures.items():
        pixels = raster.to_bytes(picture) if name in BACKGROUNDS else raster.layer_to_rgba_bytes(picture)
        pngfile.write_png(out_dir / name, pixels)


def _surface_from_bytes(rgba):
    """A cairo surface (premultiplied BGRA) from straight-alpha RGBA bytes, as a PNG decoder gives them."""
    height, width = rgba.shape[:2]
    alpha = rgba[..., 3:4].astype(np.float64) / 255.0
    premultiplied = np.round(rgba[..., :3] * alpha).astype(np.uint8)
    bgra = np.concatenate([premultiplied[..., ::-1], rgba[..., 3:4]], axis=2)
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    stride = surface.get_stride()
    buffer = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(height, stride)
    buffer[:, : width * 4] = bgra.reshape(height, width * 4)
    surface.mark_dirty()
    return surface


def _draw_image(ctx, surface, source_top, source_size, dest_x, dest_y, dest_size):
    """Draws a square part of a picture scaled into a square of the window, as the editor does."""
    ctx.save()
    ctx.rectangle(dest_x, dest_y, dest_size, dest_size)
    ctx.clip()
    ctx.translate(dest_x, dest_y)
    ctx.scale(dest_size / source_size, dest_size / source_size)
    ctx.set_source_surface(surface, 0, -source_top)
    ctx.get_source().set_filter(cairo.FILTER_GOOD)
    ctx.paint()
    ctx.restore()


# The framework's own look (LookAndFeel_V4, dark scheme) of a text button and a label, as the editor shows
# them in the white strip: its default font is 15 pixels from ascent to descent, which DejaVu Sans fills
# at a size of 15 / 1.164.
UI_FONT_SIZE = 15.0 / 1.164
BUTTON_FILL = (0x26 / 255, 0x32 / 255, 0x38 / 255)
BUTTON_OUTLINE = (0x8E / 255, 0x98 / 255, 0x9B / 255)


def _ui_font(ctx):
    ctx.select_font_face(raster.FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(UI_FONT_SIZE)
    ctx.set_font_options(raster.font_options())


def _text_button(ctx, bounds, caption):
    """A rounded button (corner 6, one-pixel outline) with its caption centred in white."""
    x, y, w, h = bounds
    left, top, right, bottom, r = x + 0.5, y + 0.5, x + w - 0.5, y + h - 0.5, 6.0
    ctx.new_sub_path()
    ctx.arc(right - r, top + r, r, -np.pi / 2, 0)
    ctx.arc(right - r, bottom - r, r, 0, np.pi / 2)
    ctx.arc(left + r, bottom - r, r, np.pi / 2, np.pi)
    ctx.arc(left + r, top + r, r, np.pi, 3 * np.pi / 2)
    ctx.close_path()
    ctx.set_source_rgb(*BUTTON_FILL)
    ctx.fill_preserve()
    ctx.set_source_rgb(*BUTTON_OUTLINE)
    ctx.set_line_width(1.0)
    ctx.stroke()
    _ui_font(ctx)
    ascent, descent = ctx.font_extents()[:2]
    advance = ctx.text_extents(caption).x_advance
    ctx.set_source_rgb(1, 1, 1)
    ctx.move_to(x + (w - advance) / 2.0, y + (h - ascent - descent) / 2.0 + ascent)
    ctx.show_text(caption)


def _label(ctx, bounds, text):
    """Black text at the top left of a label, inside its border of 1 by 5 pixels, cut at its right."""
    x, y, w, h = bounds
    _ui_font(ctx)
    ctx.save()
    ctx.rectangle(x, y, w, h)
    ctx.clip()
    ctx.set_source_rgb(0, 0, 0)
    ctx.move_to(x + 5, y + 1 + ctx.font_extents()[0])
    ctx.show_text(text)
    ctx.restore()


def _strip(ctx, switch_pictures, cab_on, normalise_on):
    """The controls of the white strip, with example names in the two lines."""
    _text_button(ctx, layout.LOAD_TONE_BUTTON, "Load Tone")
    _label(ctx, layout.TONE_LINE, "Plexi crunch.nam")
    _text_button(ctx, layout.LOAD_CAB_BUTTON, "Load Cab")
    for (x, y, size, _), lever_up in ((layout.CAB_SWITCH, cab_on), (layout.NORMALISE_SWITCH, normalise_on)):
        _draw_image(ctx, switch_pictures[lever_up], 0, size, x, y, size)
    _label(ctx, layout.CAB_LINE, "4x12 greenback SM57.wav")


def preview(pictures, power_on, clean, frame):
    """The editor as it would look: a background, every knob at one filmstrip frame, the switches and
    the lamp at their places, and the white strip's controls (the cabinet on, Normalise off)."""
    as_bytes = {name: raster.to_bytes(p) if name in BACKGROUNDS else raster.layer_to_rgba_bytes(p)
                for name, p in pictures.items()}
    name = "amp_off.png" if not power_on else ("amp_clean.png" if clean else "amp_lead.png")
    rgb = as_bytes[name]
    opaque = np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 255, np.uint8)], axis=2)
    window = _surface_from_bytes(opaque)
    ctx = cairo.Context(window)
    strip = _surface_from_bytes(as_bytes["knob_silver.png"])
    for _, left in layout.KNOBS:
        _draw_image(ctx, strip, frame * knob.FRAME, knob.FRAME, left - 1, layout.KNOB_FRAME_TOP,
                    layout.KNOB_FRAME_SIZE)
    up, down = (_surface_from_bytes(as_bytes[n]) for n in ("power_switch_up.png", "power_switch_down.png"))
    for place, lever_up in ((layout.POWER_SWITCH, power_on), (layout.CHANNEL_SWITCH, clean)):
        _draw_image(ctx, up if lever_up else down, 0, layout.SWITCH_SIZE, *place, layout.SWITCH_SIZE)
    led = _surface_from_bytes(as_bytes["led_blue_on.png" if power_on else "led_blue_off.png"])
    _draw_image(ctx, led, 0, layout.LAMP_SIZE, *layout.LAMP, layout.LAMP_SIZE)
    small = {lever_up: _surface_from_bytes(as_bytes[f"toggle_small_{'up' if lever_up else 'down'}.png"])
             for lever_up in (True, False)}
    _strip(ctx, small, cab_on=True, normalise_on=False)
    return window


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "resources", help="where the PNG files go")
    parser.add_argument("--preview", type=pathlib.Path, help="also write editor previews into this folder")
    args = parser.parse_args()
    pictures = draw_all()
    write_all(pictures, args.out)
    if args.preview:
        args.preview.mkdir(parents=True, exist_ok=True)
        middle = knob.FRAMES // 2
        for name, power_on, clean in (("clean", True, True), ("lead", True, False), ("off", False, True)):
            preview(pictures, power_on, clean, middle).write_to_png(str(args.preview / f"preview_{name}.png"))


if __name__ == "__main__":
    main()
