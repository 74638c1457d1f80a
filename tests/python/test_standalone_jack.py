"""The standalone app as a JACK user runs it: a JACK server of the test's own (the dummy backend), the app
set to JACK in its settings, a tone played into its input and its outputs recorded.

Run by CTest with the paths of the built app in KORVALIN_STANDALONE and of korvalin-render in
KORVALIN_RENDER. The app needs a display: the one CTest runs under, or a virtual one started here."""

import hashlib
import os
import signal
import subprocess
import time
import unittest

import numpy as np

from korvalin import audiofile

import temporary_folder

STANDALONE = os.environ["KORVALIN_STANDALONE"]
RENDER = os.environ["KORVALIN_RENDER"]
RATE = 44100
APP_PORTS = ["Korvalin:in_1", "Korvalin:in_2", "Korvalin:out_1", "Korvalin:out_2"]

# What the app's Options > Audio/MIDI Settings would save: the JACK server's system ports, input not muted.
SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
"""


def read_wav(path):
    """Float frames (samples x channels) of an audio file."""
    return np.ascontiguousarray(audiofile.read(path)[1].T.astype(np.float64))


class StandaloneOnJack(temporary_folder.TestCase):
    def setUp(self):
        super().setUp()
        (self.dir / ".config").mkdir()
        (self.dir / ".config" / "Korvalin.settings").write_text(SETTINGS)
        # A server of this build's own, so that neither a user's JACK nor another build's test meets it. JACK
        # keeps a few server slots per user, and a server that had to be killed keeps its slot until a
        # server of the same name starts again: hence one name per build, not per run.
        build = hashlib.sha1(STANDALONE.encode()).hexdigest()[:10]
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

    def start_display(self):
        """A virtual display of the test's own, on the first free display number."""
        read, write = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                   signal.SIGTERM, pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as announced:
            number = announced.readline().strip()
        self.assertTrue(number.isdigit(), (self.dir / "xvfb.log").read_text())
        self.env["DISPLAY"] = f":{number}"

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

    def test_registers_its_ports_and_plays_its_input_through_the_amplifier(self):
        # Synchronous mode and a long client timeout: on a busy machine a late cycle waits instead of
        # dropping a client.
        server = self.start("jackd", ["jackd", "--no-realtime", "--sync", "--timeout", "20000",
                                      "-n", self.env["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", str(RATE),
                                      "-p", "512"], signal.SIGTERM)
        self.wait_for("The JACK server's start", lambda: "system:capture_1" in self.ports(), 30, "jackd")

        if not self.env.get("DISPLAY"):
            self.start_display()
        # SIGINT makes the app quit and close its JACK client: a client that just vanished would hold up the
        # server's own end.
        self.start("app", [STANDALONE], signal.SIGINT)
        self.wait_for("The app's ports", lambda: all(p in self.ports() for p in APP_PORTS), 60, "app", "jackd")

        # JUCE joins the app to the device's ports: system capture into its inputs, its outputs to playback.
        connections = self.jack("jack_lsp", "-c").stdout
        self.assertIn("system:capture_1\n   Korvalin:in_1", connections)
        self.assertIn("Korvalin:out_2\n   system:playback_2", connections)

        # A tone of 220 Hz bursts, about as loud as a guitar's pickup, into the left input.
        self.start("metro", ["jack_metro", "-n", "tone", "-b", "200", "-f", "220", "-A", "0.3", "-D", "150"],
                   signal.SIGTERM)
        self.wait_for("The tone's port", lambda: "tone:200_bpm" in self.ports(), 30, "metro")
        connected = self.jack("jack_connect", "tone:200_bpm", "Korvalin:in_1")
        self.assertEqual(connected.returncode, 0, connected.stderr)

        # The panel loads the model once the window is up; until then the app plays silence.
        self.wait_for("Sound from the app", lambda: np.abs(self.record("first", 1, "Korvalin:out_1")).max() > 0.01,
                      60, "app", "jackd")
        self.assertEqual(server.poll(), None)

        # The tone and both outputs, recorded in the same cycles: the outputs are what the processor
        # makes of the tone, as korvalin-render makes it offline at the panel's defaults.
        frames = self.record("played", 3, "tone:200_bpm", "Korvalin:out_1", "Korvalin:out_2")
        tone, left, right = frames[:, 0], frames[:, 1], frames[:, 2]
        self.assertEqual(len(tone), 3 * RATE)
        self.assertTrue(np.array_equal(left, right), "both outputs carry the first channel")
        audiofile.write(self.dir / "tone.wav", RATE, tone)
        rendered = subprocess.run([RENDER, self.dir / "tone.wav", self.dir / "rendered.wav", "--float"],
                                  capture_output=True, text=True, timeout=120)
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        offline = audiofile.read(self.dir / "rendered.wav")[1][0]
        # The first half second holds what the app's filters and network still remember from before.
        settled = slice(RATE // 2, None)
        level = np.sqrt(np.mean(left[settled] ** 2))
        self.assertGreater(level, 0.01)
        self.assertLess(np.abs(left[settled] - offline[settled]).max(), 1e-4 * np.abs(offline).max())


if __name__ == "__main__":
    unittest.main()
