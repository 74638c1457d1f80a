"""The knob filmstrip: a turned-aluminium knob with a knurled skirt and an engraved marker dot.

Only the marker and the knurl turn from frame to frame; the light stays where it is, so the highlights
of the turned top and the shading of the skirt stand still while the knob turns.
"""

import numpy as np

import raster

FRAME = 100
FRAMES = 30
FIRST_ANGLE = -138.0  # degrees clockwise from straight up, at the lowest value
LAST_ANGLE = 140.0
SUPERSAMPLE = 4

TOP_RADIUS = 36.5  # the flat, turned top face
CHAMFER_RADIUS = 39.5  # polished bevel between top and skirt
SKIRT_RADIUS = 46.5  # outer edge of the knurled skirt
KNURL_RIDGES = 56
MARKER_RADIUS = 28.0
MARKER_SIZE = 4.4


def frame_angles():
    return np.linspace(FIRST_ANGLE, LAST_ANGLE, FRAMES)


def _height(grid, rotation):
    r = grid.r
    top = np.full_like(r, 10.0)
    chamfer = 10.0 - (r - TOP_RADIUS) * 0.55
    skirt_t = np.clip((r - CHAMFER_RADIUS) / (SKIRT_RADIUS - CHAMFER_RADIUS), 0.0, 1.0)
    ridges = 0.5 + 0.5 * np.cos(KNURL_RIDGES * (grid.phi - rotation))
    skirt = 8.2 - 5.5 * skirt_t**2 - 0.55 * ridges * np.sin(np.pi * np.clip(skirt_t * 1.15, 0, 1))
    return np.where(r < TOP_RADIUS, top, np.where(r < CHAMFER_RADIUS, chamfer, skirt))


def _turned_rings(grid):
    """Fine concentric tool marks of the lathe: a brightness ripple that depends on the radius only."""
    rng = np.random.default_rng(7)
    steps = np.arange(0.0, FRAME, 0.25)
    ripple = raster.blur(rng.normal(0.0, 1.0, (1, steps.size)), 0.8)[0]
    ripple /= np.abs(ripple).max()
    return np.interp(grid.r, steps, ripple)


def _shade(grid, height, rings):
    n = raster.normals(height, 1.0 / SUPERSAMPLE)
    light = raster.KEY_LIGHT
    diffuse = np.clip(np.sum(n * light, axis=2), 0.0, 1.0)
    half = raster.unit(light + np.array([0.0, 0.0, 1.0]))
    glossy = np.clip(np.sum(n * half, axis=2), 0.0, 1.0)

    # Turned metal reflects across its grooves: the tangent runs round the axis, and the highlight is
    # brightest where the tangent stands square to the light (a bright bar through the centre).
    across = np.sqrt(np.clip(1.0 - (np.cos(grid.phi) * half[0] + np.sin(grid.phi) * half[1]) ** 2, 0, 1))
    top = 0.42 + 0.2 * across**8 + 0.36 * across**90 + 0.035 * rings
    # The face is a little brighter towards the light.
    top *= 1.0 + 0.08 * (grid.x * light[0] + grid.y * light[1]) / TOP_RADIUS

    chamfer = 0.12 + 0.75 * diffuse**2 + 0.6 * glossy**80
    skirt = 0.1 + 0.62 * diffuse**1.5 + 0.55 * glossy**40
    value = np.where(grid.r < TOP_RADIUS, top, np.where(grid.r < CHAMFER_RADIUS, chamfer, skirt))
    # Aluminium is a touch cool against the warm panel light.
    return np.clip(value, 0.0, 1.0)[..., None] * np.array([0.96, 0.98, 1.0])


def _marker(grid, rotation):
    mx = MARKER_RADIUS * np.sin(rotation)
    my = -MARKER_RADIUS * np.cos(rotation)
    d = np.hypot(grid.x - mx, grid.y - my)
    cover = raster.smoothstep(MARKER_SIZE + 0.3, MARKER_SIZE - 0.3, d)
    # The engraving's far wall faces the light and shows as a bright rim; the near wall lies in shade.
    towards_light = ((grid.x - mx) * raster.KEY_LIGHT[0] + (grid.y - my) * raster.KEY_LIGHT[1]) / np.maximum(d, 1e-6)
    rim = raster.smoothstep(MARKER_SIZE + 1.1, MARKER_SIZE + 0.2, d) * (1 - cover)
    return cover, -rim * towards_light


def _shadow(grid):
    d = np.hypot(grid.x - 0.6, grid.y - 1.6)
    soft = raster.smoothstep(SKIRT_RADIUS + 2.6, SKIRT_RADIUS - 1.5, d)
    return 0.55 * soft * raster.smoothstep(49.2, 47.5, grid.r)


def render_frame(angle_degrees, grid, rings, shadow):
    rotation = np.radians(angle_degrees)
    color = _shade(grid, _height(grid, rotation), rings)
    cover, rim = _marker(grid, rotation)
    color = color * (1.0 + 0.25 * rim[..., None])
    color = raster.paint(color, (0.06, 0.06, 0.07), cover * 0.95)
    body = raster.smoothstep(SKIRT_RADIUS + 0.35, SKIRT_RADIUS - 0.35, grid.r)
    knob = raster.layer(color, body)
    picture = raster.over(raster.layer((0.0, 0.0, 0.0), shadow), knob)
    return raster.downsample(picture, SUPERSAMPLE)


def render():
    """The filmstrip as a premultiplied layer, FRAMES frames of FRAME x FRAME from top to bottom."""
    grid = raster.PolarGrid(FRAME, SUPERSAMPLE)
    rings = _turned_rings(grid)
    shadow = _shadow(grid)
    return np.concatenate([render_frame(a, grid, rings, shadow) for a in frame_angles()], axis=0)
