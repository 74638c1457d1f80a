"""The view through the amplifier's tube window: preamp and power tubes standing on the chassis, lit
or dark.

The scene is drawn supersampled over the window's rectangle; lit tubes add the glow of their heaters,
spread as a bloom over glass, chassis and surroundings.
"""

from dataclasses import dataclass

import numpy as np

import raster

SUPERSAMPLE = 2
FLOOR_TOP = 412  # the chassis plate the tubes stand on


@dataclass(frozen=True)
class Glow:
    color: tuple
    strength: float
    bloom: float  # how far the glow spreads, relative to a clean setting
    fluorescence: float  # the blue haze of hard-working power tubes


CLEAN_GLOW = Glow(color=(1.0, 0.52, 0.16), strength=1.0, bloom=1.0, fluorescence=0.0)
LEAD_GLOW = Glow(color=(1.0, 0.36, 0.06), strength=1.9, bloom=1.4, fluorescence=0.9)


@dataclass(frozen=True)
class Tube:
    cx: float
    half_width: float
    glass_top: float  # top of the dome
    glass_bottom: float
    power: bool


def tube_row(centre_x):
    """Three preamp tubes on each side of four power tubes, symmetric about the window's centre."""
    tubes = []
    for offset in (-50.0, 50.0, -150.0, 150.0):
        tubes.append(Tube(centre_x + offset, 23.0, 256.0, 392.0, True))
    for offset in (252.0, 327.0, 402.0):
        for side in (-1, 1):
            tubes.append(Tube(centre_x + side * offset, 13.5, 316.0, 403.0, False))
    return tubes


class _Grid:
    def __init__(self, box):
        left, top, right, bottom = box
        xs = left + (np.arange((right - left) * SUPERSAMPLE) + 0.5) / SUPERSAMPLE
        ys = top + (np.arange((bottom - top) * SUPERSAMPLE) + 0.5) / SUPERSAMPLE
        self.x, self.y = np.meshgrid(xs, ys)
        self.pixel = 1.0 / SUPERSAMPLE


def _envelope(grid, tube):
    """Coverage of the glass and the across-the-glass coordinate u (-1 at the left edge, 1 at the right)."""
    dome_centre = tube.glass_top + tube.half_width
    dx = grid.x - tube.cx
    straight = raster.box_distance(grid.x, grid.y, tube.cx - tube.half_width, dome_centre,
                                   tube.cx + tube.half_width, tube.glass_bottom)
    dome = tube.half_width - np.hypot(dx, grid.y - dome_centre)
    distance = np.maximum(straight, np.where(grid.y < dome_centre + 1, dome, -1e9))
    return raster.coverage(distance, 0.6), np.clip(dx / tube.half_width, -1.0, 1.0), dome_centre


def _scene(grid, tubes, rng):
    height, width = grid.x.shape
    y_top, y_bottom = grid.y[0, 0], grid.y[-1, 0]
    depth = (grid.y - y_top) / (y_bottom - y_top)
    wall = 0.04 + 0.04 * depth
    # The chassis' back wall is perforated for ventilation.
    hx = (grid.x % 9.0) - 4.5
    hy = ((grid.y + 4.5 * (np.floor(grid.x / 9.0) % 2)) % 9.0) - 4.5
    holes = raster.coverage(2.2 - np.hypot(hx, hy), 0.5)
    wall = wall * (1.0 - 0.6 * holes)
    picture = np.stack([wall * 1.05, wall, wall * 0.92], axis=2)
    # The chassis plate: brushed steel in the dark, lit a little from the front.
    brushed = raster.blur(rng.normal(0.0, 1.0, (height, width)), 60.0 * SUPERSAMPLE, 0.4)
    brushed /= np.abs(brushed).max()
    floor = raster.coverage(grid.y - FLOOR_TOP, 0.6)
    steel = 0.2 + 0.08 * (grid.y - FLOOR_TOP) / 30.0 + 0.05 * brushed
    picture = raster.paint(picture, np.stack([steel, steel, steel * 1.04], axis=2), floor)
    # The plate's front lip catches the light.
    lip = np.exp(-(((grid.y - FLOOR_TOP - 1.0) / 1.2) ** 2))
    picture = picture + 0.25 * lip[..., None]

    glass = np.zeros_like(grid.x)
    for tube in tubes:
        picture, envelope = _draw_tube(picture, grid, tube)
        glass = np.maximum(glass, envelope)
    return picture, glass


def _draw_tube(picture, grid, tube):
    x, y = grid.x, grid.y
    glass, u, dome_centre = _envelope(grid, tube)
    hw = tube.half_width

    # What stands behind the glass: the socket or base, the plates, the mica spacers and the getter.
    if tube.power:
        base = raster.coverage(raster.box_distance(x, y, tube.cx - hw + 3, tube.glass_bottom - 4,
                                                   tube.cx + hw - 3, FLOOR_TOP + 1, 4.0), 0.6)
        across = np.clip((x - tube.cx) / (hw - 3), -1, 1)
        bakelite = 0.06 + 0.08 * np.exp(-((across + 0.45) / 0.25) ** 2) + 0.02 * (1 - across**2)
        picture = raster.paint(picture, np.stack([bakelite * 1.15, bakelite, bakelite * 0.85], axis=2), base)
        plate_box = (tube.cx - 15, 300.0, tube.cx + 15, 370.0)
        micas = (296.0, 374.0)
        getter = (tube.glass_top, 288.0)
    else:
        socket = raster.coverage(raster.box_distance(x, y, tube.cx - hw - 3, tube.glass_bottom - 1,
                                                     tube.cx + hw + 3, FLOOR_TOP + 1, 2.0), 0.6)
        picture = raster.paint(picture, (0.05, 0.05, 0.05), socket)
        plate_box = (tube.cx - 10, 346.0, tube.cx + 10, 382.0)
        micas = (342.0, 386.0)
        getter = (tube.glass_top, 334.0)

    left, top, right, bottom = plate_box
    plate = raster.coverage(raster.box_distance(x, y, left, top, right, bottom, 1.5), 0.6)
    ribs = 0.5 + 0.5 * np.cos((x - left) * 2 * np.pi / 5.0)
    across = np.clip((x - tube.cx) / ((right - left) / 2), -1, 1)
    metal = 0.09 + 0.05 * ribs + 0.05 * (1 - across**2)
    # The twin plates of a preamp tube part in the middle; a power tube's plate has a centre seam.
    seam = np.exp(-((x - tube.cx) / (1.6 if tube.power else 1.2)) ** 2)
    metal = metal * (1 - 0.7 * seam)
    picture = raster.paint(picture, np.stack([metal, metal, metal * 1.05], axis=2), plate * glass)
    for mica_y in micas:
        mica = raster.coverage(1.4 - np.abs(y - mica_y), 0.5) * raster.coverage(hw - 2 - np.abs(x - tube.cx), 0.5)
        picture = raster.paint(picture, (0.5, 0.5, 0.46), 0.35 * mica)
    getter_top, getter_bottom = getter
    flash = raster.smoothstep(getter_bottom + 4, getter_bottom - 4, y) * (y > getter_top - 1)
    mirror = 0.16 + 0.25 * np.exp(-((u + 0.35) / 0.3) ** 2) + 0.1 * np.exp(-((u - 0.55) / 0.15) ** 2)
    picture = raster.paint(picture, np.stack([mirror, mirror * 0.97, mirror * 0.92], axis=2), 0.85 * flash * glass)

    # The glass itself: a faint tint, bright streaks where it reflects the room and brighter rims.
    streaks = 0.42 * np.exp(-((u + 0.58) / 0.09) ** 2) + 0.16 * np.exp(-((u - 0.72) / 0.06) ** 2)
    rims = 0.1 * raster.smoothstep(0.8, 1.0, np.abs(u))
    # The dome reflects the light as a curved highlight at its upper left.
    dome = np.exp(-(((x - tube.cx + 0.42 * hw) / (0.18 * hw)) ** 2 + ((y - dome_centre + 0.45 * hw) / (0.3 * hw)) ** 2))
    shine = (streaks + rims + 0.35 * dome * (y < dome_centre)) * glass
    picture = picture * (1 - 0.12 * glass[..., None]) + shine[..., None] * np.array([0.9, 0.93, 1.0])
    return picture, glass


def _emission(grid, tubes):
    """Light given off by the heaters (warm) and where the power tubes' blue fluorescence would sit,
    as two masks over the supersampled grid."""
    x, y = grid.x, grid.y
    heat = np.zeros_like(x)
    blue = np.zeros_like(x)
    for tube in tubes:
        if tube.power:
            # The heater shows through the plate's seam and glows brightest where it leaves the plate.
            seam = np.exp(-((x - tube.cx) / 1.4) ** 2) * raster.coverage(np.minimum(y - 303, 367 - y), 2.0)
            ends = sum(np.exp(-(((x - tube.cx) / 7.0) ** 2 + ((y - end) / 2.2) ** 2)) for end in (299.5, 370.5))
            heat += 0.45 * seam + 1.0 * ends
            edges = sum(np.exp(-((x - tube.cx - side * 17.5) / 3.0) ** 2) for side in (-1, 1))
            blue += edges * np.exp(-(((y - 330.0) / 30.0) ** 2))
        else:
            for side in (-1, 1):
                spot_x = tube.cx + side * 5.0
                for spot_y in (344.5, 383.5):
                    heat += 0.9 * np.exp(-(((x - spot_x) / 2.2) ** 2 + ((y - spot_y) / 1.6) ** 2))
                heat += 0.3 * np.exp(-((x - spot_x) / 1.1) ** 2) * raster.coverage(np.minimum(y - 348, 380 - y), 1.0)
    return heat, blue


def render(box, centre_x, glow=None, seed=11):
    """The window's opaque picture over box (left, top, right, bottom, in window pixels), with the
    tubes lit by `glow` or dark when it is None."""
    grid = _Grid(box)
    rng = np.random.default_rng(seed)
    tubes = tube_row(centre_x)
    picture, glass = _scene(grid, tubes, rng)
    if glow is not None:
        heat, blue = _emission(grid, tubes)
        color = np.asarray(glow.color)
        s = SUPERSAMPLE * glow.bloom
        light = heat * 1.3 + sum(weight * raster.blur(heat, sigma * s)
                                 for weight, sigma in ((2.0, 2.0), (4.0, 6.0), (7.0, 18.0), (6.0, 45.0)))
        light *= glow.strength
        # Glow scattered in the glass fills each lit envelope with warm light.
        inner = raster.blur(heat, 9.0 * s) * glass * 4.0 * glow.strength
        warm = (light + inner)[..., None] * color
        # The hottest spots go white, as filaments do.
        core = np.clip(1.5 * heat * glow.strength - 0.7, 0.0, 1.0)[..., None] * (1.0 - color)
        haze = (raster.blur(blue, 4.0 * SUPERSAMPLE) * glass)[..., None] * np.array([0.3, 0.34, 1.0]) * glow.fluorescence
        # Everything in the window is lit by the tubes.
        ambient = raster.blur(heat, 50.0 * s)[..., None] * color * glow.strength * 25.0
        picture = picture * (1.0 + ambient) + warm + core + haze
    return raster.downsample(raster.soft_clip(picture), SUPERSAMPLE)
