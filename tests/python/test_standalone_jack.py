"""The standalone app as a JACK user runs it: a JACK server of the test's own (the dummy backend), the app
set to JACK in its settings, a tone played into its input and its outputs recorded.

Run by CTest with the paths of the built app in KORVALIN_STANDALONE and of korvalin-render in
KORVALIN_RENDER. The app needs a display: the one CTest runs under, or a virtual one started here."""

import os
import signal
import unittest

import numpy as np

from jack_session import RATE, JackSession

STANDALONE = os.environ["KORVALIN_STANDALONE"]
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


class StandaloneOnJack(JackSession):
    server_tag = "standalone"

    def setUp(self):
        super().setUp()
        (self.dir / ".config").mkdir()
        (self.dir / ".config" / "Korvalin.settings").write_text(SETTINGS)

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

    def test_registers_its_ports_and_plays_its_input_through_the_amplifier(self):
        server = self.start_server()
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

        self.start_tone(0.3)
        connected = self.jack("jack_connect", "tone:200_bpm", "Korvalin:in_1")
        self.assertEqual(connected.returncode, 0, connected.stderr)

        # The app plays once its window is up and its device open.
        self.wait_for("Sound from the app", lambda: np.abs(self.record("first", 1, "Korvalin:out_1")).max() > 0.01,
                      60, "app", "jackd")
        self.assertEqual(server.poll(), None)

        # At the panel's defaults, as korvalin-render plays the tone.
        frames = self.record("played", 3, "tone:200_bpm", "Korvalin:out_1", "Korvalin:out_2")
        self.assertEqual(len(frames), 3 * RATE)
        self.assert_plays_as_rendered(frames)

if __name__ == "__main__":
    unittest.main()
