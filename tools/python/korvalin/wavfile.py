"""Reads and writes WAV files with numpy: integer PCM of 8 to 32 bits and 32- or 64-bit float,
plain or extensible headers. Samples come back as float32 in [-1, 1), shaped [channels, samples]."""

import struct

import numpy as np

_PCM = 1
_FLOAT = 3
_EXTENSIBLE = 0xFFFE


class WavError(Exception):
    pass


def _parse(path):
    """((format tag, channels, rate, bits), sample bytes) of a WAV file; other chunks are skipped."""
    with open(path, "rb") as f:
        data = memoryview(f.read())  # chunks are sliced without copies, so a long file is held once
    if len(data) < 12 or bytes(data[:4]) != b"RIFF" or bytes(data[8:12]) != b"WAVE":
        raise WavError(f"{path}: not a WAV file")
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = bytes(data[position:position + 4]), struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = body
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if fmt is None or samples is None or len(fmt) < 16:
        raise WavError(f"{path}: a WAV file without its format or data")
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if tag == _EXTENSIBLE and len(fmt) >= 26:
        tag = struct.unpack_from("<H", fmt, 24)[0]
    return (tag, channels, rate, bits), samples


def format_of(path):
    """(format tag, channels, rate, bits) of a WAV file: tag 1 is integer PCM, 3 is float."""
    return _parse(path)[0]


def read(path):
    """Returns (sample_rate, samples[channels, frames]) of a WAV file."""
    (tag, channels, rate, bits), samples = _parse(path)
    width = bits // 8
    if channels < 1 or width < 1:
        raise WavError(f"{path}: {channels} channels of {bits} bits")
    frames = len(samples) // (width * channels)
    raw = np.frombuffer(samples, dtype=np.uint8, count=frames * width * channels)
    # Straight to float32: each value is rounded once, as through float64, and a long file needs no
    # float64 copy.
    if tag == _FLOAT and bits in (32, 64):
        values = raw.view("<f4" if bits == 32 else "<f8").astype(np.float32)
    elif tag == _PCM and bits == 8:
        values = (raw.astype(np.float32) - np.float32(128.0)) / np.float32(128.0)
    elif tag == _PCM and bits == 16:
        values = raw.view("<i2").astype(np.float32) / np.float32(32768.0)
    elif tag == _PCM and bits in (24, 32):
        # Widen every sample to four bytes, its bytes at the top, so one int32 view reads them all.
        wide = np.zeros((frames * channels, 4), dtype=np.uint8)
        wide[:, 4 - width:] = raw.reshape(-1, width)
        values = wide.view("<i4").reshape(-1).astype(np.float32) / np.float32(2147483648.0)
    else:
        raise WavError(f"{path}: WAV samples of format {tag} with {bits} bits are not supported")
    if channels == 1:
        return rate, values[None]
    return rate, np.ascontiguousarray(values.reshape(frames, channels).T)


def write(path, rate, samples):
    """Writes float32 samples ([samples] or [channels, samples]) as a 32-bit float WAV file."""
    samples = np.atleast_2d(np.asarray(samples, dtype="<f4"))
    channels = samples.shape[0]
    body = np.ascontiguousarray(samples.T).tobytes()
    fmt = struct.pack("<HHIIHH", _FLOAT, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)
