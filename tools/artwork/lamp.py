"""The blue jewel lamp: a faceted glass jewel in a chrome bezel, lit or dark."""

import numpy as np

import raster

SIZE = 50
SUPERSAMPLE = 4

JEWEL_RADIUS = 11.0
TABLE_RADIUS = 3.6  # the flat top facet of the jewel
CROWN_RADIUS = 7.2
BEZEL_RADIUS = 15.5
FACETS = 8
HALO_RADIUS = 24.5

LIT_BLUE = np.array([0.25, 0.55, 1.0])
GLOW_CORE = np.array([0.82, 0.93, 1.0])
DARK_GLASS = np.array([0.16, 0.2, 0.27])


def _jewel_normals(grid):
    """A cut jewel: a flat table in the middle, a crown of facets around it and a finer ring of
    facets sloping down to the rim, all on a gentle dome."""
    inner = grid.r < CROWN_RADIUS
    count = np.where(inner, FACETS, 2 * FACETS)
    offset = np.where(inner, 0.0, 0.5)
    sector = np.floor((grid.phi + np.pi) / (2 * np.pi) * count + offset)
    facet_angle = (sector + 0.5 - offset) / count * 2 * np.pi - np.pi
    slope = np.where(grid.r < TABLE_RADIUS, 0.0, np.where(inner, 0.35, 0.75))
    nx = slope * np.sin(facet_angle) + 0.25 * grid.x / JEWEL_RADIUS
    ny = -slope * np.cos(facet_angle) + 0.25 * grid.y / JEWEL_RADIUS
    n = np.stack([nx, ny, np.ones_like(nx)], axis=2)
    return n / np.linalg.norm(n, axis=2, keepdims=True), sector + np.where(inner, 0, 100)


def _bezel(grid):
    """Height of the chrome bezel ring: a rounded collar around the jewel."""
    t = np.clip((grid.r - JEWEL_RADIUS) / (BEZEL_RADIUS - JEWEL_RADIUS), 0.0, 1.0)
    return 3.0 * np.sqrt(np.clip(1.0 - (2.0 * t - 0.7) ** 2 / 1.69, 0.0, 1.0))


def render(lit):
    """The lamp as a premultiplied SIZE x SIZE layer."""
    grid = raster.PolarGrid(SIZE, SUPERSAMPLE)
    n_jewel, sector = _jewel_normals(grid)
    facing = np.clip(np.sum(n_jewel * raster.KEY_LIGHT, axis=2), 0.0, 1.0)
    half = raster.unit(raster.KEY_LIGHT + np.array([0.0, 0.0, 1.0]))
    glint = np.clip(np.sum(n_jewel * half, axis=2), 0.0, 1.0) ** 30
    # Each facet refracts a slightly different amount of the light behind it.
    facet_gain = 0.85 + 0.15 * np.cos(sector * 2.4 + 1.0) + 0.25 * (facing - 0.6)
    if lit:
        centre = np.exp(-((grid.r / (JEWEL_RADIUS * 0.6)) ** 2))[..., None]
        glass = LIT_BLUE * facet_gain[..., None] * (1 - centre) + GLOW_CORE * centre + 0.35 * glint[..., None]
    else:
        glass = DARK_GLASS * (0.5 + 0.6 * facing * facet_gain)[..., None] + 0.7 * glint[..., None]
    glass = np.clip(glass, 0.0, 1.0)

    bezel_n = raster.normals(_bezel(grid), 1.0 / SUPERSAMPLE)
    bezel = np.clip(0.12 + 0.85 * raster.chrome(bezel_n), 0.0, 1.0)[..., None] * np.ones(3)
    if lit:
        # The lit jewel tints the inner rim of its bezel.
        rim_glow = raster.smoothstep(JEWEL_RADIUS + 2.5, JEWEL_RADIUS, grid.r)
        bezel = bezel + LIT_BLUE * 0.35 * rim_glow[..., None]

    in_jewel = raster.smoothstep(JEWEL_RADIUS + 0.3, JEWEL_RADIUS - 0.3, grid.r)
    in_lamp = raster.smoothstep(BEZEL_RADIUS + 0.3, BEZEL_RADIUS - 0.3, grid.r)
    color = np.clip(bezel * (1 - in_jewel[..., None]) + glass * in_jewel[..., None], 0.0, 1.0)
    lamp = raster.layer(color, in_lamp)

    if lit:
        fade = raster.smoothstep(HALO_RADIUS, BEZEL_RADIUS, grid.r)
        halo = raster.layer(LIT_BLUE * 0.9 + 0.1, 0.75 * fade**1.6)
    else:
        shadow = raster.smoothstep(BEZEL_RADIUS + 3.0, BEZEL_RADIUS - 1.0, np.hypot(grid.x - 0.8, grid.y - 1.5))
        halo = raster.layer((0.0, 0.0, 0.0), 0.5 * shadow)
    return raster.downsample(raster.over(halo, lamp), SUPERSAMPLE)
