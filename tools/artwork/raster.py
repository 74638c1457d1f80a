"""Pixel helpers shared by the pictures: float images, cairo bridges, blurs, noise and shading.

Images are float arrays in 0..1: colour pictures h x w x 3, masks h x w, and layers with alpha as
premultiplied h x w x 4 (colour already multiplied by alpha), so that layers compose with `over`.
"""

import cairo
import numpy as np

FONT = "DejaVu Sans"



class PolarGrid:
    """Pixel centres of a square sprite of `size` pixels drawn `supersample` times finer, centred on
    its middle: x, y, the radius r and the angle phi clockwise from straight up."""

    def __init__(self, size, supersample):
        fine = size * supersample
        coords = (np.arange(fine) + 0.5) / supersample - size / 2.0
        self.x, self.y = np.meshgrid(coords, coords)
        self.r = np.hypot(self.x, self.y)
        self.phi = np.arctan2(self.x, -self.y)

def font_options():
    """Greyscale antialiasing without hinting, so lettering is the same on every machine."""
    options = cairo.FontOptions()
    options.set_antialias(cairo.ANTIALIAS_GRAY)
    options.set_hint_style(cairo.HINT_STYLE_NONE)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    return options


def new_surface(width, height):
    return cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)


def context(surface):
    ctx = cairo.Context(surface)
    ctx.set_font_options(font_options())
    return ctx


def surface_to_layer(surface):
    """Premultiplied RGBA float layer from a cairo ARGB32 surface (stored as BGRA bytes)."""
    surface.flush()
    height, width = surface.get_height(), surface.get_width()
    stride = surface.get_stride()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(height, stride)[:, : width * 4]
    bgra = data.reshape(height, width, 4).astype(np.float64) / 255.0
    return bgra[..., [2, 1, 0, 3]]


def mask_from_path(width, height, draw, scale=1.0):
    """Coverage mask (0..1) of whatever `draw(ctx)` fills on a fresh context of the given size."""
    surface = new_surface(width, height)
    ctx = context(surface)
    ctx.scale(scale, scale)
    ctx.set_source_rgba(1, 1, 1, 1)
    draw(ctx)
    return surface_to_layer(surface)[..., 3]


def layer(color, alpha):
    """Premultiplied layer of one colour (or a colour picture) under an alpha mask."""
    color = np.broadcast_to(np.asarray(color, dtype=np.float64), alpha.shape + (3,))
    return np.concatenate([color * alpha[..., None], alpha[..., None]], axis=2)


def over(below, above):
    """`above` composed over `below`; `below` may be an opaque picture (3 channels) or a layer."""
    alpha = above[..., 3:4]
    if below.shape[2] == 3:
        return above[..., :3] + below * (1.0 - alpha)
    return above + below * (1.0 - alpha)


def paint(picture, color, alpha):
    """Paints one colour (or colour picture) over an opaque picture through a mask."""
    alpha = alpha[..., None]
    return picture * (1.0 - alpha) + np.asarray(color) * alpha


def _box_blur_axis(a, radius, axis):
    if radius < 1:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (radius + 1, radius)
    padded = np.pad(a, pad, mode="edge")
    summed = np.cumsum(padded, axis=axis)
    size = a.shape[axis]
    upper = np.take(summed, np.arange(2 * radius + 1, 2 * radius + 1 + size), axis=axis)
    lower = np.take(summed, np.arange(0, size), axis=axis)
    return (upper - lower) / (2 * radius + 1)


def blur(a, sigma_x, sigma_y=None):
    """Near-Gaussian blur by three box passes per axis (edges extended)."""
    sigma_y = sigma_x if sigma_y is None else sigma_y
    for sigma, axis in ((sigma_x, 1), (sigma_y, 0)):
        # Three boxes of width w have variance 3 (w^2 - 1) / 12.
        radius = int(round((np.sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0))
        for _ in range(3):
            a = _box_blur_axis(a, radius, axis)
    return a


def downsample(a, factor):
    """Mean of each factor x factor block: turns a supersampled drawing into an antialiased one."""
    height, width = a.shape[0] // factor, a.shape[1] // factor
    shaped = a[: height * factor, : width * factor].reshape(height, factor, width, factor, *a.shape[2:])
    return shaped.mean(axis=(1, 3))


def smooth_noise(rng, height, width, cell):
    """Value noise: random values on a grid of `cell` pixels, interpolated smoothly; about -1..1."""
    grid = rng.uniform(-1.0, 1.0, (height // cell + 3, width // cell + 3))
    y = np.arange(height) / cell
    x = np.arange(width) / cell
    y0, x0 = y.astype(int), x.astype(int)
    fy, fx = y - y0, x - x0
    fy, fx = fy * fy * (3 - 2 * fy), fx * fx * (3 - 2 * fx)
    top = grid[y0][:, x0] * (1 - fx) + grid[y0][:, x0 + 1] * fx
    bottom = grid[y0 + 1][:, x0] * (1 - fx) + grid[y0 + 1][:, x0 + 1] * fx
    return top * (1 - fy[:, None]) + bottom * fy[:, None]


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def normals(height_field, pixel=1.0):
    """Unit surface normals (h x w x 3, z towards the viewer, y down the picture) of a height field."""
    gy, gx = np.gradient(height_field, pixel)
    n = np.stack([-gx, -gy, np.ones_like(height_field)], axis=2)
    return n / np.linalg.norm(n, axis=2, keepdims=True)


def unit(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


# The light of every picture: a key light from the upper left, in front of the panel.
KEY_LIGHT = unit((-0.45, -0.75, 0.9))


def chrome(n):
    """Mirror-like metal: the brightness that a normal reflects from a studio with a bright ceiling,
    a darker floor, a tall window on the left and a softbox at the upper left."""
    # Reflection of the view ray (0, 0, 1) about the normal.
    r = 2.0 * n[..., 2:3] * n - np.array([0.0, 0.0, 1.0])
    up, side = -r[..., 1], r[..., 0]
    env = np.where(up > -0.08, 0.38 + 0.6 * smoothstep(-0.08, 0.7, up), 0.14 + 0.1 * smoothstep(-1.0, -0.3, up))
    # A thin dark horizon gives chrome its typical contrast line.
    env = env - 0.3 * np.exp(-((up + 0.08) / 0.06) ** 2)
    window = np.exp(-((side + 0.45) / 0.1) ** 2) * smoothstep(-0.7, -0.3, up)
    dark_wall = np.exp(-((side - 0.3) / 0.12) ** 2)
    softbox = np.clip(np.sum(r * KEY_LIGHT, axis=2), 0.0, 1.0) ** 40
    return np.clip(env + 0.7 * window - 0.22 * dark_wall + 0.9 * softbox, 0.0, 1.2)


def to_bytes(picture):
    return np.clip(np.round(picture * 255.0), 0, 255).astype(np.uint8)


def layer_to_rgba_bytes(premultiplied):
    """Straight-alpha RGBA bytes from a premultiplied layer."""
    alpha = np.clip(premultiplied[..., 3], 0.0, 1.0)
    safe = np.where(alpha > 0, alpha, 1.0)
    color = np.where(alpha[..., None] > 0, premultiplied[..., :3] / safe[..., None], 0.0)
    return to_bytes(np.concatenate([color, alpha[..., None]], axis=2))


def box_distance(x, y, left, top, right, bottom, radius=0.0):
    """Signed distance to the edge of a rounded rectangle: positive inside, negative outside."""
    cx, cy = (left + right) / 2.0, (top + bottom) / 2.0
    hx, hy = (right - left) / 2.0 - radius, (bottom - top) / 2.0 - radius
    qx, qy = np.abs(x - cx) - hx, np.abs(y - cy) - hy
    outside = np.hypot(np.maximum(qx, 0.0), np.maximum(qy, 0.0))
    inside = np.minimum(np.maximum(qx, qy), 0.0)
    return -(outside + inside - radius)


def coverage(distance, softness=0.5):
    """Antialiased coverage from a signed distance in pixels (positive inside)."""
    return smoothstep(-softness, softness, distance)


def soft_clip(picture, knee=0.8):
    """Rolls bright values off smoothly towards 1 instead of clipping them, as glare does."""
    over_knee = np.maximum(picture - knee, 0.0)
    rolled = knee + (1.0 - knee) * (1.0 - np.exp(-over_knee / (1.0 - knee)))
    return np.where(picture > knee, rolled, picture)
