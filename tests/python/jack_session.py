"""What the tests that run Korvalin under JACK share: a JACK server of the test's own (the dummy backend), the
processes a test starts and always stops, a tone into Korvalin's input, and its outputs recorded in the
same cycles and held to what korvalin-render makes of the tone offline."""

import hashlib
import os
import signal
import subprocess
import time

import numpy as np

from korvalin import audiofile

import temporary_folder

RENDER = os.environ.get("KORVALIN_RENDER", "")
RATE = 44100


def read_wav(path):
    """Float frames (samples x channels) of an audio file."""
    return np.ascontiguousarray(audiofile.read(path)[1].T.astype(np.float64))


class JackSession(temporary_folder.TestCase):
    """A test case with a folder and a JACK environment of its own. A subclass names its server with
    `server_tag`, so that tests run side by side each meet only their own server."""

    server_tag = "session"

    def setUp(self):
        super().setUp()
        # A server of this build's own, so that neither a user's JACK nor another build's test meets it. JACK
        # keeps a few server slots per user, and a server that had to be killed keeps its slot until a
        # server of the same name starts again: hence one name per build, not per run.
        build = hashlib.sha1(f"{RENDER}:{self.server_tag}".encode()).hexdigest()[:10]
        self.env = dict(os.environ, HOME=str(self.dir), JACK_DEFAULT_SERVER=f"korvalin-test-{build}",
                        JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")

    def start(self, name, command, stop_signal, **options):
        """Starts a process in a session of its own; when the test ends, stop_signal asks it to end, and
        it is killed with everything it started if it has not ended within 20 s."""
        log = open(self.dir / f"{name}.log", "w")
        self.addCleanup(log.close)
        process = subprocess.Popen(command, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, **options)
        self.addCleanup(self.stop, process, stop_signal)
        return process

    @staticmethod
    def stop(process, stop_signal):
        if process.poll() is None:
            process.send_signal(stop_signal)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()

    def start_server(self):
        """The JACK server, at RATE in periods of 512 frames."""
        # Synchronous mode and a long client timeout: on a busy machine a late cycle waits instead of
        # dropping a client.
        server = self.start("jackd", ["jackd", "--no-realtime", "--sync", "--timeout", "20000",
                                      "-n", self.env["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", str(RATE),
                                      "-p", "512"], signal.SIGTERM)
        self.wait_for("The JACK server's start", lambda: "system:capture_1" in self.ports(), 30, "jackd")
        return server

    def start_tone(self, amplitude):
        """Bursts of 220 Hz, about as loud as a guitar's pickup at 0.3, on the port tone:200_bpm."""
        self.start("metro", ["jack_metro", "-n", "tone", "-b", "200", "-f", "220", "-A", str(amplitude),
                             "-D", "150"], signal.SIGTERM)
        self.wait_for("The tone's port", lambda: "tone:200_bpm" in self.ports(), 30, "metro")

    def jack(self, *command, timeout=30):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout)

    def ports(self):
        listed = self.jack("jack_lsp")
        return listed.stdout.split() if listed.returncode == 0 else []

    def wait_for(self, what, condition, seconds, *logs):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                shown = "".join(f"\n--- {log}:\n" + (self.dir / f"{log}.log").read_text() for log in logs)
                self.fail(f"{what} did not happen within {seconds} s{shown}")
            time.sleep(0.2)

    def record(self, name, seconds, *ports):
        path = self.dir / f"{name}.wav"
        result = self.jack("jack_rec", "-f", str(path), "-d", str(seconds), "-b", "32", *ports,
                           timeout=seconds + 60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return read_wav(path)

    def rendered(self, tone, *options):
        """What korvalin-render makes of the recorded tone, with options after the files."""
        audiofile.write(self.dir / "tone.wav", RATE, tone)
        rendered = subprocess.run([RENDER, self.dir / "tone.wav", self.dir / "rendered.wav", "--float", *options],
                                  capture_output=True, text=True, timeout=120)
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        return audiofile.read(self.dir / "rendered.wav")[1][0]

    def assert_plays_as_rendered(self, frames, *options):
        """Frames of the tone and both outputs, recorded in the same cycles: the outputs are what the processor
        makes of the tone, as korvalin-render makes it offline with these options. Gives that render."""
        tone, left, right = frames[:, 0], frames[:, 1], frames[:, 2]
        self.assertTrue(np.array_equal(left, right), "both outputs carry the first channel")
        offline = self.rendered(tone, *options)
        # The first half second holds what the filters and the network still remember from before.
        settled = slice(RATE // 2, None)
        level = np.sqrt(np.mean(left[settled] ** 2))
        self.assertGreater(level, 0.01)
        self.assertLess(np.abs(left[settled] - offline[settled]).max(), 1e-4 * np.abs(offline).max())
        return offline
