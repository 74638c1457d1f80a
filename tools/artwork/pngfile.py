"""A small PNG writer that gives the same bytes for the same pixels.

It writes only IHDR, IDAT and IEND: no time stamp, no gamma or text chunks, nothing that varies between
runs or machines.
"""

import struct
import zlib

import numpy as np

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_COLOUR_TYPES = {3: 2, 4: 6}  # channels -> PNG colour type (RGB, RGBA)


def _chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _paeth(left, up, up_left):
    p = left + up - up_left
    pa, pb, pc = np.abs(p - left), np.abs(p - up), np.abs(p - up_left)
    return np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up, up_left))


def _filtered_rows(pixels):
    """Filters every row with each of the five PNG filters and keeps, per row, the one whose bytes are
    smallest as signed values (the usual heuristic); returns the filter-prefixed scanlines."""
    height, width, channels = pixels.shape
    raw = pixels.reshape(height, width * channels).astype(np.int16)
    left = np.zeros_like(raw)
    left[:, channels:] = raw[:, :-channels]
    up = np.zeros_like(raw)
    up[1:] = raw[:-1]
    up_left = np.zeros_like(raw)
    up_left[1:] = left[:-1]
    candidates = np.stack(
        [raw, raw - left, raw - up, raw - (left + up) // 2, raw - _paeth(left, up, up_left)]
    ).astype(np.uint8)
    cost = np.abs(candidates.astype(np.int8).astype(np.int32)).sum(axis=2)
    best = np.argmin(cost, axis=0)
    chosen = candidates[best, np.arange(height)]
    return np.concatenate([best.astype(np.uint8)[:, None], chosen], axis=1).tobytes()


def write_png(path, pixels):
    """Writes an 8-bit RGB (h x w x 3) or RGBA (h x w x 4) uint8 array as a PNG file."""
    if pixels.dtype != np.uint8 or pixels.ndim != 3 or pixels.shape[2] not in _COLOUR_TYPES:
        raise ValueError("expected an 8-bit RGB or RGBA array")
    height, width, channels = pixels.shape
    header = struct.pack(">IIBBBBB", width, height, 8, _COLOUR_TYPES[channels], 0, 0, 0)
    data = zlib.compress(_filtered_rows(pixels), 9)
    with open(path, "wb") as out:
        out.write(_SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", data) + _chunk(b"IEND", b""))
