"""Audio files through libsndfile (Debian's python3-soundfile): WAV (with RF64 and the extensible
header), AIFF and FLAC are read, as float32 samples shaped [channels, frames]; 32-bit float WAV is
written. Both keep the tools' rules: only regular files are read or replaced, an output is never one
of the inputs (by any spelling, link or hard link), and it is written to a temporary file beside it
that is renamed into place, so that nothing is ever half-written.

libsndfile, because it is the library every Linux audio program reads files through: it reads every
sample format of these containers, and the C++ tools read through it too, so every tool reads a file
the same way."""

import contextlib
import os
import stat
import tempfile

import numpy as np

try:
    import soundfile
except ImportError:  # named where it is needed, not as a traceback
    soundfile = None

# The containers read, by libsndfile's name: the ones the renderer reads.
FORMATS = {"WAV": "WAV", "WAVEX": "WAV", "RF64": "RF64", "AIFF": "AIFF", "FLAC": "FLAC"}
PACKAGE = "python3-soundfile"


class AudioFileError(Exception):
    """A file that cannot be read or written, with the file and the reason, worded for the user."""


def _library():
    if soundfile is None:
        raise AudioFileError(f"needs {PACKAGE} to read and write audio files: apt-get install {PACKAGE}")
    return soundfile


def kind(mode):
    """What a file of this st_mode is, in words."""
    for test, name in ((stat.S_ISREG, "a regular file"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "a special file"


@contextlib.contextmanager
def opened(path):
    """The file at `path` opened for reading as a binary stream, once it is known to be a regular file:
    opened without blocking, so that a FIFO or a device cannot hang the tool, then checked."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise AudioFileError(f"cannot read {path}: {error.strerror}") from None
    mode = os.fstat(descriptor).st_mode
    if not stat.S_ISREG(mode):
        os.close(descriptor)
        raise AudioFileError(f"cannot read {path}: it is {kind(mode)}, not a regular file")
    os.set_blocking(descriptor, True)
    with os.fdopen(descriptor, "rb") as stream:
        yield stream


def read(path):
    """(rate, samples[channels, frames] as float32) of an audio file."""
    library = _library()
    with opened(path) as stream:
        try:
            with library.SoundFile(stream) as audio:
                if audio.format not in FORMATS:
                    raise AudioFileError(f"cannot read {path}: it is {audio.format_info}, not WAV, RF64, AIFF "
                                         "or FLAC")
                samples = audio.read(dtype="float32", always_2d=True)
                return audio.samplerate, samples.T if audio.channels == 1 else np.ascontiguousarray(samples.T)
        except (library.LibsndfileError, RuntimeError, ValueError) as error:
            raise AudioFileError(f"cannot read {path}: {_reason(error)}") from None


def format_of(path):
    """(container, sample format, channels, rate) of an audio file, by libsndfile's names ("WAV",
    "PCM_16")."""
    library = _library()
    with opened(path) as stream:
        try:
            info = library.info(stream)
        except (library.LibsndfileError, RuntimeError) as error:
            raise AudioFileError(f"cannot read {path}: {_reason(error)}") from None
    return info.format, info.subtype, info.channels, info.samplerate


def _reason(error):
    text = str(getattr(error, "error_string", "") or error)
    return text.split(": ", 1)[-1] if text.startswith("Error opening") else text


def same_file(a, b):
    """Whether two paths name one file: the same spelling, a link to it or a hard link of it."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def output_target(path, inputs=()):
    """The file a write to `path` replaces (a link's target), once it may be written: a new path in an
    existing folder, or a regular file that is none of `inputs`. Raises AudioFileError with the reason."""
    path = os.fspath(path)
    target = os.path.realpath(path) if os.path.islink(path) else path
    refuse = lambda reason: AudioFileError(f"cannot write {path}: {reason}")
    if os.path.islink(path) and not os.path.lexists(target):
        raise refuse("it is a link that leads to no file")
    try:
        status = os.stat(target)
    except FileNotFoundError:
        folder = os.path.dirname(os.path.abspath(target))
        if not os.path.isdir(folder):
            raise refuse(f"the folder {folder} does not exist") from None
        if not os.access(folder, os.W_OK):
            raise refuse(f"the folder {folder} cannot be written to") from None
        return target
    except OSError as error:
        raise refuse(error.strerror) from None
    if not stat.S_ISREG(status.st_mode):
        raise refuse(f"it is {kind(status.st_mode)}, not a regular file; nothing was written")
    for given in inputs:
        if same_file(given, target):
            raise refuse(f"it is the input file {given}; give another output file")
    if not os.access(target, os.W_OK):
        raise refuse("it cannot be written to")
    return target


def write_through(path, write, inputs=()):
    """Calls write(temporary path) for a file beside `path`'s target, then renames that over it: the
    target checked first (output_target), and left as it was when anything fails."""
    target = output_target(path, inputs)
    folder, name = os.path.split(os.path.abspath(target))
    descriptor, temporary = tempfile.mkstemp(prefix=f".{name[:200]}.", dir=folder)
    try:
        mode = os.stat(target).st_mode & 0o7777 if os.path.exists(target) else 0o666 & ~_umask()
        os.fchmod(descriptor, mode)
        os.close(descriptor)
        write(temporary)
        os.replace(temporary, target)
    except BaseException as error:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        if isinstance(error, OSError):
            raise AudioFileError(f"cannot write {path}: {error.strerror or error}") from None
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# libsndfile's command that leaves out the PEAK chunk of a float file, which holds the time of writing: without
# it the same samples are the same bytes on every run.
_ADD_PEAK_CHUNK = 0x1050


def write(path, rate, samples, inputs=()):
    """Writes float32 samples ([frames] or [channels, frames]) as a 32-bit float WAV file, through a
    temporary file, never over one of `inputs`; the same samples give the same bytes."""
    library = _library()
    frames = np.atleast_2d(np.asarray(samples, dtype=np.float32)).T

    def into(temporary):
        with library.SoundFile(temporary, "w", int(rate), frames.shape[1], "FLOAT", format="WAV") as audio:
            library._snd.sf_command(audio._file, _ADD_PEAK_CHUNK, library._ffi.NULL, 0)
            audio.write(frames)

    write_through(path, into, inputs)
