"""The chrome bat-lever toggle switch on its knurled nut and washer, lever up or down, drawn at any
size: the measures below are those of the panel's 100-pixel switch and scale with the picture."""

import numpy as np

import raster

SIZE = 100
SUPERSAMPLE = 4

WASHER_RADIUS = 26.0
NUT_RADIUS = 18.5
BUSHING_RADIUS = 9.5
THREAD_PITCH = 2.2
LEVER_REACH = 35.0  # from the pivot to the centre of the bat's end
LEVER_BASE_WIDTH = 3.8
LEVER_TIP_WIDTH = 7.8
LEVER_TIP_HEIGHT = 16.0
PIVOT_HEIGHT = 11.0
SHADOW_BLUR = 2.5
WASHER_SHADOW_OFFSET = 2.5  # how far the washer's shadow falls away from the light, as the measures above
WASHER_SHADOW_BLUR = 0.8  # in pixels of the picture, whatever its size


def _lever(grid, direction, scale, origin=(0.0, 0.0)):
    """Tapered rod from the pivot towards `direction` (+1 up, -1 down) ending in a rounded bat:
    returns its height field (negative outside) and its along-the-lever position 0..1."""
    ox, oy = origin
    reach = LEVER_REACH * scale
    along = np.clip(-(grid.y - oy) * direction / reach, 0.0, 1.0)
    # The bat swells over the last third of the lever.
    width = (LEVER_BASE_WIDTH + (LEVER_TIP_WIDTH - LEVER_BASE_WIDTH) * raster.smoothstep(0.35, 1.0, along)) * scale
    cx = ox
    cy = oy - direction * along * reach
    d = np.hypot(grid.x - cx, grid.y - cy)
    axis_height = (PIVOT_HEIGHT + (LEVER_TIP_HEIGHT - PIVOT_HEIGHT) * along) * scale
    round_part = np.sqrt(np.clip(width**2 - d**2, 0.0, None))
    return np.where(d < width, axis_height + 1.2 * round_part, -1.0), along, d < width


def _mount(grid, scale):
    # Heights scale with the radii, so every slope, and with it the shading, stays that of the big switch.
    r = grid.r / scale
    washer = 1.5 + 0.8 * raster.smoothstep(WASHER_RADIUS, WASHER_RADIUS - 2.5, r)
    # The dress nut: a domed ring, rounded at both edges.
    t = np.clip((r - BUSHING_RADIUS) / (NUT_RADIUS - BUSHING_RADIUS), 0.0, 1.0)
    nut = 2.3 + 4.5 * np.sqrt(np.clip(1.0 - (2.0 * t - 0.8) ** 2 / 1.44, 0.0, 1.0))
    bushing = 5.0 + 2.5 * np.sqrt(np.clip(1 - (r / BUSHING_RADIUS) ** 2, 0, 1))
    # Thread grooves on the bushing.
    bushing -= 0.15 * (0.5 + 0.5 * np.cos(r * 2 * np.pi / THREAD_PITCH)) * (r > 4.0)
    return scale * np.where(r < BUSHING_RADIUS, bushing, np.where(r < NUT_RADIUS, nut, washer))


def render(direction, size=SIZE, washer_shadow=0.0):
    """The switch as a premultiplied size x size layer; direction +1 = lever up, -1 = lever down.
    Drawn at its own size: the edges stay one pixel soft whatever the size. `washer_shadow` is the
    strength of the soft shadow the washer casts round itself, which sets a light washer off a light
    surface; on the dark panel it would not show."""
    scale = size / SIZE
    grid = raster.PolarGrid(size, SUPERSAMPLE)
    mount = _mount(grid, scale)
    lever_height, along, on_lever = _lever(grid, direction, scale)
    height = np.maximum(mount, lever_height)
    n = raster.normals(raster.blur(height, 0.6), 1.0 / SUPERSAMPLE)
    metal = raster.chrome(n)
    diffuse = np.clip(np.sum(n * raster.KEY_LIGHT, axis=2), 0.0, 1.0)

    lever = lever_height > mount
    on_washer = (grid.r >= NUT_RADIUS * scale) & ~lever
    value = 0.15 + 0.85 * metal
    # The washer is satin rather than mirror.
    value = np.where(on_washer, 0.2 + 0.45 * diffuse + 0.25 * metal, value)

    # The lever's shadow falls away from the light onto the nut and washer.
    shift = -raster.KEY_LIGHT[:2] / raster.KEY_LIGHT[2]
    shade_x = shift[0] * (LEVER_TIP_HEIGHT - 4.0) * 0.5 * scale
    shade_y = shift[1] * (LEVER_TIP_HEIGHT - 4.0) * 0.5 * scale
    _, _, shadow_shape = _lever(grid, direction, scale, origin=(shade_x, shade_y))
    shadow = raster.blur(shadow_shape.astype(float), SHADOW_BLUR * scale * SUPERSAMPLE) * ~lever
    value = value * (1.0 - 0.55 * shadow)

    color = np.clip(value, 0, 1)[..., None] * np.array([0.97, 0.98, 1.0])
    body = (grid.r < WASHER_RADIUS * scale) | lever
    coverage = raster.blur(body.astype(float), 0.35 * SUPERSAMPLE)
    switch = raster.layer(color, coverage)
    # Beyond the washer, the same shadow darkens the panel through the transparent surround.
    # It fades out before the picture's border, so that nothing is cut off there.
    border = raster.smoothstep(1.0, 1.0 + 4.0 * scale, size / 2.0 - np.maximum(np.abs(grid.x), np.abs(grid.y)))
    ground = np.hypot(grid.x - shift[0] * WASHER_SHADOW_OFFSET * scale,
                      grid.y - shift[1] * WASHER_SHADOW_OFFSET * scale) < WASHER_RADIUS * scale
    ground = raster.blur(ground.astype(float), WASHER_SHADOW_BLUR * SUPERSAMPLE)
    outside = np.maximum(shadow * 0.5, washer_shadow * ground) * (1.0 - coverage) * border
    picture = raster.over(raster.layer((0.0, 0.0, 0.0), outside), switch)
    return raster.downsample(picture, SUPERSAMPLE)
