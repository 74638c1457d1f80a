"""The one temporary folder the Python tests work in: a fresh folder for each test (TestCase), or for a
block of code (temporary_folder()), removed with everything in it afterwards."""

import contextlib
import pathlib
import tempfile
import unittest


@contextlib.contextmanager
def temporary_folder():
    """A fresh folder, as a Path, for the block's length."""
    with tempfile.TemporaryDirectory(prefix="korvalin-test-") as folder:
        yield pathlib.Path(folder)


class TestCase(unittest.TestCase):
    """A test case whose every test has a fresh folder of its own, self.dir."""

    def setUp(self):
        super().setUp()
        folder = temporary_folder()
        self.dir = folder.__enter__()
        self.addCleanup(folder.__exit__, None, None, None)
