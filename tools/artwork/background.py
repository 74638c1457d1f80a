"""The three backgrounds: the amplifier head under a white strip, with its tube window and its printed
control panel. They differ only in what the amplifier's state lights up."""

from dataclasses import dataclass

import cairo
import numpy as np

import layout
import raster
import tubes

W, H = layout.WIDTH, layout.HEIGHT

CABINET = (3.0, 137.0, 1082.0, 657.0)
CABINET_CORNER = 14.0
WINDOW = (30.0, 230.0, 1055.0, 436.0)  # the opening, inside its chrome trim
WINDOW_TRIM = 4.0
PANEL = (16.0, 452.0, 1069.0, 636.0)
SCREWS = ((28.0, 464.0), (1057.0, 464.0), (28.0, 624.0), (1057.0, 624.0))
LOGO_CENTRE = (542.5, 199.0)

INK = (0.94, 0.92, 0.85)
# On the white strip the panel's cream would not show: the words there are printed in the panel's dark.
STRIP_INK = (0.12, 0.12, 0.125)
STRIP_WORD_SIZE = 11.0
LABEL_SIZE = 13.5
LABEL_BASELINE = 612.0
TOP_BASELINE = 488.0  # ON and CLEAN, above the switches
HEADING_SIZE = 12.0
HEADING_SPACING = 1.6
HEADING_LINE = 480.5  # the frames' top edge runs through the middle of their headings
FRAME_BOTTOM = 622.5
CLEAN_FRAME = (187.5, 538.5)
LEAD_FRAME = (544.5, 890.5)
FRAME_CORNER = 6.0

TICK_INNER = 39.0
TICK_OUTER = 42.0
TICK_OUTER_MAJOR = 44.0
TICKS = 11
TICK_CLEARANCE = 3.0  # a tick that would come closer than this to another mark is left out

CLEAN_LED = (0.35, 1.0, 0.45)
LEAD_LED = (1.0, 0.22, 0.12)
LAMP_BLUE = (0.25, 0.55, 1.0)


@dataclass(frozen=True)
class State:
    """What one background shows lit."""

    glow: object  # the tubes' glow, or None when the amplifier is off
    clean_led: bool
    lead_led: bool
    lamp_on: bool


CLEAN = State(glow=tubes.CLEAN_GLOW, clean_led=True, lead_led=False, lamp_on=True)
LEAD = State(glow=tubes.LEAD_GLOW, clean_led=False, lead_led=True, lamp_on=True)
OFF = State(glow=None, clean_led=False, lead_led=False, lamp_on=False)


class _Canvas:
    def __init__(self):
        self.x, self.y = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)

    def box(self, box, radius=0.0):
        return raster.box_distance(self.x, self.y, *box, radius)


def _grown(box, amount):
    left, top, right, bottom = box
    return left - amount, top - amount, right + amount, bottom + amount


def _tolex(canvas, rng):
    """Black levant vinyl: a fine pebbled grain, wrapped round the cabinet's rounded edges."""
    grain = (0.6 * raster.smooth_noise(rng, H, W, 2) + 0.3 * raster.smooth_noise(rng, H, W, 3)
             + 0.5 * raster.smooth_noise(rng, H, W, 7))
    # Levant's pebbles: bumps, rounded on top, with narrow creases between them.
    pebbles = 1.0 - np.abs(grain) ** 0.7
    edge = np.clip(canvas.box(CABINET, CABINET_CORNER) / 11.0, 0.0, 1.0)
    rounding = 11.0 * np.sqrt(1.0 - (1.0 - edge) ** 2)
    n = raster.normals(rounding + 0.55 * pebbles)
    light = np.clip(np.sum(n * raster.KEY_LIGHT, axis=2), 0.0, 1.0)
    half = raster.unit(raster.KEY_LIGHT + np.array([0.0, 0.0, 1.0]))
    sheen = np.clip(np.sum(n * half, axis=2), 0.0, 1.0) ** 24
    # Shading relative to a flat face, so the vinyl keeps its black on average.
    value = 0.075 * (1.0 + 1.5 * (light - raster.KEY_LIGHT[2])) + 0.11 * sheen
    return np.clip(value, 0.0, 1.0)[..., None] * np.array([1.0, 0.97, 0.94])


def _piping(picture, canvas, box, radius):
    """A round vinyl piping bead laid round a recess: its outer half catches the light, its inner half
    turns down into the recess, and the whole bead is brighter towards the top."""
    distance = np.abs(canvas.box(box, radius))
    bead = raster.coverage(1.5 - distance, 0.6)
    inner = canvas.box(box, radius) > 0
    shade = np.where(inner, 0.5, 0.78) + 0.18 * raster.smoothstep(box[3], box[1], canvas.y)
    return raster.paint(picture, shade[..., None] * np.array([0.9, 0.88, 0.82]), bead * 0.9)


def _recess_shadow(picture, canvas, box, radius, depth=6.0, strength=0.6):
    """The lip above a recess throws a shadow down into it."""
    inside = canvas.box(box, radius)
    shifted = raster.box_distance(canvas.x, canvas.y - depth * 0.6, *box, radius)
    shadow = (1.0 - raster.smoothstep(0.0, depth, shifted)) * raster.coverage(inside)
    return picture * (1.0 - strength * shadow[..., None])


def _panel(picture, canvas, rng):
    left, top, right, bottom = PANEL
    inside = raster.coverage(canvas.box(PANEL, 5.0))
    brushed = raster.blur(rng.normal(0.0, 1.0, (H, W)), 50.0, 0.35)
    brushed /= np.abs(brushed).max()
    depth = (canvas.y - top) / (bottom - top)
    value = 0.125 - 0.03 * depth + 0.018 * brushed
    value += 0.012 * np.exp(-(((canvas.x - W * 0.35) / 260.0) ** 2))
    metal = value[..., None] * np.array([1.0, 1.0, 1.03])
    picture = raster.paint(picture, metal, inside)
    # Its edges are rolled: bright along the top and left, dark along the bottom.
    rim = raster.coverage(canvas.box(PANEL, 5.0)) * (1 - raster.smoothstep(0.0, 2.0, canvas.box(PANEL, 5.0)))
    lit = raster.smoothstep(bottom, top, canvas.y)
    picture = picture + (rim * (0.16 * lit - 0.05))[..., None]
    return _recess_shadow(picture, canvas, PANEL, 5.0, depth=5.0, strength=0.45)


def _screw_layer(size=16, supersample=4):
    """A small chrome Phillips screw head, as a premultiplied layer centred in a size x size patch."""
    coords = (np.arange(size * supersample) + 0.5) / supersample - size / 2.0
    x, y = np.meshgrid(coords, coords)
    r = np.hypot(x, y)
    radius = 5.2
    dome = 2.2 * np.sqrt(np.clip(1.0 - (r / radius) ** 2, 0.0, 1.0))
    slot = np.maximum(raster.coverage(0.7 - np.abs(x), 0.3), raster.coverage(0.7 - np.abs(y), 0.3))
    slot *= r < 3.4
    n = raster.normals(raster.blur(dome - 1.2 * slot, 0.5 * supersample), 1.0 / supersample)
    value = np.clip(0.1 + 0.8 * raster.chrome(n), 0.0, 1.0) * (1.0 - 0.6 * slot)
    head = raster.layer(value[..., None] * np.ones(3), raster.coverage(radius - r, 0.3))
    shadow = raster.layer((0.0, 0.0, 0.0), 0.6 * raster.smoothstep(radius + 2.0, radius - 0.5, np.hypot(x - 0.7, y - 1.2)))
    return raster.downsample(raster.over(shadow, head), supersample)


def _place(picture, patch, cx, cy):
    """Composes a premultiplied patch with its centre at (cx, cy), rounded to whole pixels."""
    h, w = patch.shape[:2]
    left, top = int(round(cx - w / 2.0)), int(round(cy - h / 2.0))
    region = picture[top : top + h, left : left + w]
    picture[top : top + h, left : left + w] = raster.over(region, patch)
    return picture


def _set_font(ctx, size, slant=cairo.FONT_SLANT_NORMAL):
    ctx.select_font_face(raster.FONT, slant, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(size)


def _spaced_width(ctx, text, spacing):
    advances = [ctx.text_extents(ch).x_advance for ch in text]
    return sum(advances) + spacing * (len(text) - 1)


def _word_centred(ctx, text, cx, baseline, spacing=0.0):
    """Draws `text` with its ink centred on cx; with letter spacing, the run of glyph advances is
    centred (the letters' own side bearings are symmetric enough at this size)."""
    if spacing == 0.0:
        ext = ctx.text_extents(text)
        ctx.move_to(cx - ext.x_bearing - ext.width / 2.0, baseline)
        ctx.show_text(text)
        return
    _spaced_run(ctx, text, cx - _spaced_width(ctx, text, spacing) / 2.0, baseline, spacing)


def _spaced_run(ctx, text, x, baseline, spacing):
    """Draws `text` letter by letter from pen position x, `spacing` pixels between the advances."""
    for ch in text:
        ctx.move_to(x, baseline)
        ctx.show_text(ch)
        x += ctx.text_extents(ch).x_advance + spacing


def _tick_segments():
    """Every knob's scale: (knob index, tick index, inner point, outer point), before thinning."""
    segments = []
    for index, (_, left) in enumerate(layout.KNOBS):
        cx = layout.knob_centre_x(left)
        for k in range(TICKS):
            angle = np.radians(-138.0 + 278.0 * k / (TICKS - 1))
            outer = TICK_OUTER_MAJOR if k in (0, TICKS // 2, TICKS - 1) else TICK_OUTER
            direction = np.array([np.sin(angle), -np.cos(angle)])
            centre = np.array([cx, layout.KNOB_CENTRE_Y])
            segments.append((index, k, centre + TICK_INNER * direction, centre + outer * direction))
    return segments


def _segment_points(a, b, count=9):
    return a + (b - a) * np.linspace(0.0, 1.0, count)[:, None]


def _frame_points():
    points = []
    for left, right in (CLEAN_FRAME, LEAD_FRAME):
        ys = np.arange(HEADING_LINE, FRAME_BOTTOM, 0.5)
        for x in (left, right):
            points.append(np.stack([np.full_like(ys, x), ys], axis=1))
    return np.concatenate(points)


def scale_ticks():
    """The ticks that are printed: knobs stand close together, so a tick that would crowd a
    neighbour's scale or a frame line is left out."""
    segments = _tick_segments()
    frame = _frame_points()
    kept = []
    for index, k, inner, outer in segments:
        points = _segment_points(inner, outer)
        crowded = np.min(np.linalg.norm(points[:, None] - frame[None], axis=2)) < TICK_CLEARANCE
        for other, _, inner2, outer2 in segments:
            if other != index and not crowded:
                others = _segment_points(inner2, outer2)
                crowded = np.min(np.linalg.norm(points[:, None] - others[None], axis=2)) < TICK_CLEARANCE
        if not crowded:
            kept.append((index, k, inner, outer))
    return kept


def _frame_path(ctx, left, right, gap_left, gap_right):
    """A rounded frame whose top edge opens between gap_left and gap_right for its heading."""
    top, bottom, r = HEADING_LINE, FRAME_BOTTOM, FRAME_CORNER
    ctx.move_to(gap_right, top)
    ctx.line_to(right - r, top)
    ctx.arc(right - r, top + r, r, -np.pi / 2, 0)
    ctx.line_to(right, bottom - r)
    ctx.arc(right - r, bottom - r, r, 0, np.pi / 2)
    ctx.line_to(left + r, bottom)
    ctx.arc(left + r, bottom - r, r, np.pi / 2, np.pi)
    ctx.line_to(left, top + r)
    ctx.arc(left + r, top + r, r, np.pi, 3 * np.pi / 2)
    ctx.line_to(gap_left, top)


def heading_led_centres():
    """Where each channel frame's indicator sits: just right of its heading."""
    centres = []
    surface = raster.new_surface(8, 8)
    ctx = raster.context(surface)
    _set_font(ctx, HEADING_SIZE)
    for text, (left, right) in (("CLEAN CHANNEL", CLEAN_FRAME), ("LEAD CHANNEL", LEAD_FRAME)):
        width = _spaced_width(ctx, text, HEADING_SPACING)
        centres.append(((left + right) / 2.0 + width / 2.0 + 11.0, HEADING_LINE))
    return centres


def _printing():
    """Coverage mask of everything silk-screened on the panel."""
    surface = raster.new_surface(W, H)
    ctx = raster.context(surface)
    ctx.set_source_rgba(1, 1, 1, 1)

    _set_font(ctx, LABEL_SIZE)
    for name, left in layout.KNOBS:
        _word_centred(ctx, name, layout.knob_centre_x(left), LABEL_BASELINE)
    for place, above, below in ((layout.POWER_SWITCH, "ON", "OFF"), (layout.CHANNEL_SWITCH, "CLEAN", "LEAD")):
        cx, _ = layout.centre(place, layout.SWITCH_SIZE)
        _word_centred(ctx, above, cx, TOP_BASELINE)
        _word_centred(ctx, below, cx, LABEL_BASELINE)

    _set_font(ctx, HEADING_SIZE)
    ctx.set_line_width(1.3)
    for text, (left, right) in (("CLEAN CHANNEL", CLEAN_FRAME), ("LEAD CHANNEL", LEAD_FRAME)):
        cx = (left + right) / 2.0
        width = _spaced_width(ctx, text, HEADING_SPACING)
        baseline = HEADING_LINE + ctx.text_extents("C").height / 2.0
        _word_centred(ctx, text, cx, baseline, HEADING_SPACING)
        # The gap leaves room for the heading and, to its right, the channel's indicator.
        _frame_path(ctx, left, right, cx - width / 2.0 - 8.0, cx + width / 2.0 + 19.0)
        ctx.stroke()

    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for _, k, inner, outer in scale_ticks():
        ctx.set_line_width(1.6 if k in (0, TICKS // 2, TICKS - 1) else 1.2)
        ctx.move_to(*inner)
        ctx.line_to(*outer)
        ctx.stroke()
    return raster.surface_to_layer(surface)[..., 3]


def _strip_printing():
    """Coverage mask of the words printed on the white strip: each small switch's name, in the
    headings' lettering, its capitals centred on the switch's middle and the baseline on a whole row
    so that the small letters stay sharp."""
    surface = raster.new_surface(W, layout.WHITE_ROWS)
    ctx = raster.context(surface)
    ctx.set_source_rgba(1, 1, 1, 1)
    _set_font(ctx, STRIP_WORD_SIZE)
    cap_height = ctx.text_extents("H").height
    for (x, y, w, h), text in layout.SWITCH_WORDS:
        baseline = round(y + h / 2.0 + cap_height / 2.0)
        _spaced_run(ctx, text, x + w + layout.WORD_GAP, baseline, HEADING_SPACING)
    return raster.surface_to_layer(surface)[..., 3]


def _indicator(picture, canvas, centre, color, lit):
    """A small round indicator lamp set into the panel."""
    cx, cy = centre
    r = np.hypot(canvas.x - cx, canvas.y - cy)
    color = np.asarray(color)
    bezel = raster.coverage(5.0 - r)
    picture = raster.paint(picture, (0.03, 0.03, 0.03), bezel)
    dome = raster.coverage(3.6 - r)
    if lit:
        core = np.exp(-((r / 2.2) ** 2))[..., None]
        lens = color * 0.85 + (1.0 - color) * 0.6 * core
        picture = raster.paint(picture, lens, dome)
        glow = raster.smoothstep(14.0, 3.0, r) ** 2 * 0.35
        picture = picture + (glow * (1 - dome))[..., None] * color
    else:
        picture = raster.paint(picture, color * 0.18, dome)
    # A glint on the lens, from the light at the upper left.
    glint = np.exp(-(((canvas.x - cx + 1.2) / 1.0) ** 2 + ((canvas.y - cy + 1.3) / 0.8) ** 2))
    return picture + (0.5 * glint * dome)[..., None]


def _logo(picture, supersample=3):
    """The maker's name in raised chrome letters on the tolex."""
    size_w, size_h = 360, 90
    cx, baseline = LOGO_CENTRE
    left, top = int(cx - size_w / 2), int(baseline - 62)
    surface = raster.new_surface(size_w * supersample, size_h * supersample)
    ctx = raster.context(surface)
    ctx.scale(supersample, supersample)
    ctx.select_font_face("DejaVu Serif", cairo.FONT_SLANT_ITALIC, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(50)
    ext = ctx.text_extents("Korvalin")
    ctx.move_to(cx - left - ext.x_bearing - ext.width / 2.0, baseline - top)
    ctx.set_source_rgba(1, 1, 1, 1)
    ctx.show_text("Korvalin")
    letters = raster.surface_to_layer(surface)[..., 3]
    s = supersample
    height = 3.0 * raster.blur(letters, 1.1 * s) * letters
    n = raster.normals(height, 1.0 / s)
    metal = np.clip(0.08 + 0.95 * raster.chrome(n), 0.0, 1.0)
    outline = np.clip(raster.blur(letters, 1.0 * s) * 3.0, 0.0, 1.0)
    shifted = np.roll(np.roll(outline, 3 * s, axis=0), 2 * s, axis=1)
    shadow = raster.blur(shifted, 2.0 * s) * 0.75
    layer = raster.over(raster.layer((0, 0, 0), shadow), raster.layer((0.02, 0.02, 0.02), outline))
    layer = raster.over(layer, raster.layer(metal[..., None] * np.array([1.0, 0.99, 0.97]), letters))
    layer = raster.downsample(layer, s)
    region = picture[top : top + size_h, left : left + size_w]
    picture[top : top + size_h, left : left + size_w] = raster.over(region, layer)
    return picture


def _lamp_socket(picture, canvas):
    """The chrome ring the lamp is mounted in, with its shadow on the tolex."""
    cx, cy = layout.centre(layout.LAMP, layout.LAMP_SIZE)
    r = np.hypot(canvas.x - cx, canvas.y - cy)
    shadow = raster.smoothstep(22.5, 17.0, np.hypot(canvas.x - cx - 1.0, canvas.y - cy - 2.0))
    picture = picture * (1.0 - 0.7 * shadow[..., None])
    t = np.clip((r - 14.0) / 6.0, 0.0, 1.0)
    ring_height = 2.5 * np.sqrt(np.clip(1.0 - (2 * t - 1) ** 2, 0.0, 1.0))
    n = raster.normals(ring_height)
    ring = np.clip(0.1 + 0.85 * raster.chrome(n), 0.0, 1.0)
    picture = raster.paint(picture, ring[..., None] * np.ones(3), raster.coverage(20.0 - r) * raster.coverage(r - 14.0))
    return raster.paint(picture, (0.02, 0.02, 0.03), raster.coverage(14.0 - r))


def _window(picture, canvas, glow):
    left, top, right, bottom = WINDOW
    box = (int(left), int(top), int(right), int(bottom))
    scene = tubes.render(box, (left + right) / 2.0, glow)
    opening = raster.coverage(canvas.box(WINDOW, 6.0))
    full = np.zeros_like(picture)
    full[box[1] : box[3], box[0] : box[2]] = scene
    picture = raster.paint(picture, full, opening)
    picture = _recess_shadow(picture, canvas, WINDOW, 6.0, depth=9.0, strength=0.7)

    trim_box = _grown(WINDOW, WINDOW_TRIM)
    across = np.clip(canvas.box(trim_box, 6.0 + WINDOW_TRIM) / WINDOW_TRIM, 0.0, 1.0)
    trim_height = 3.0 * np.sin(np.pi * across)
    trim = raster.coverage(canvas.box(trim_box, 6.0 + WINDOW_TRIM)) * (1.0 - opening)
    n = raster.normals(trim_height)
    chrome = np.clip(0.1 + 0.85 * raster.chrome(n), 0.0, 1.0)[..., None] * np.ones(3)
    if glow is not None:
        # The trim and the tolex nearby pick up the warm light from inside.
        spill = raster.blur(full * opening[..., None], 25.0) * 3.0
        chrome = chrome + spill * 1.5
        picture = picture + spill * 0.35 * (1.0 - opening[..., None])
    return raster.paint(picture, np.clip(chrome, 0.0, 1.0), trim)


def render(state, seed=5):
    """One background as an opaque float picture (H x W x 3)."""
    canvas = _Canvas()
    rng = np.random.default_rng(seed)
    picture = np.ones((H, W, 3))

    cabinet = raster.coverage(canvas.box(CABINET, CABINET_CORNER))
    drop = raster.blur(np.roll(cabinet, 2, axis=0), 2.0)
    picture = picture * (1.0 - 0.35 * drop[..., None])
    picture = raster.paint(picture, _tolex(canvas, rng), cabinet)

    picture = _piping(picture, canvas, _grown(WINDOW, WINDOW_TRIM + 3.0), 13.0)
    picture = _piping(picture, canvas, _grown(PANEL, 3.0), 8.0)
    picture = _window(picture, canvas, state.glow)
    picture = _panel(picture, canvas, rng)
    screw = _screw_layer()
    for cx, cy in SCREWS:
        picture = _place(picture, screw, cx, cy)

    picture = raster.paint(picture, INK, _printing() * 0.95)
    (clean_led, lead_led) = heading_led_centres()
    picture = _indicator(picture, canvas, clean_led, CLEAN_LED, state.clean_led)
    picture = _indicator(picture, canvas, lead_led, LEAD_LED, state.lead_led)

    picture = _logo(picture)
    picture = _lamp_socket(picture, canvas)
    if state.lamp_on:
        cx, cy = layout.centre(layout.LAMP, layout.LAMP_SIZE)
        r = np.hypot(canvas.x - cx, canvas.y - cy)
        spill = 0.3 * np.exp(-(((r - 18.0) / 16.0) ** 2)) * (r > 14.0)
        picture = picture + spill[..., None] * np.asarray(LAMP_BLUE)

    picture = np.clip(picture, 0.0, 1.0)
    strip = picture[: layout.WHITE_ROWS]
    strip[...] = 1.0
    strip[...] = raster.paint(strip, STRIP_INK, _strip_printing())
    return picture
