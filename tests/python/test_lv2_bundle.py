"""The built LV2 bundle's metadata, as LV2's validator and lilv's lv2info read it.

Run by CTest with the path of the bundle's plug-in binary in KORVALIN_LV2."""

import os
import subprocess
import unittest
from pathlib import Path

BUNDLE = Path(os.environ["KORVALIN_LV2"]).parent
URI = "https://tessarin.invalid/plugins/korvalin"
# Where Debian keeps LV2's own vocabularies, which lv2info needs to name a plug-in's class.
SYSTEM_LV2 = "/usr/lib/lv2"


class Lv2Bundle(unittest.TestCase):
    def test_lv2_validate_finds_no_error_and_no_warning(self):
        files = sorted(str(path) for path in BUNDLE.glob("*.ttl"))
        self.assertEqual([Path(f).name for f in files], ["dsp.ttl", "manifest.ttl", "ui.ttl"])
        result = subprocess.run(["lv2_validate", *files], capture_output=True, text=True, timeout=120)
        report = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, report)
        self.assertIn("Found 0 errors", report)
        self.assertNotIn("warning", report.lower())

    def test_hosts_see_a_simulator_by_its_maker_with_no_empty_addresses_and_no_preset(self):
        environment = dict(os.environ, LV2_PATH=f"{BUNDLE.parent}:{SYSTEM_LV2}")
        result = subprocess.run(["lv2info", URI], capture_output=True, text=True, timeout=120, env=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        fields = {}
        for line in result.stdout.splitlines():
            name, colon, value = line.strip().partition(":")
            if colon and name and not name.startswith("Port"):
                fields.setdefault(name, value.strip())
        self.assertEqual(fields.get("Name"), "Korvalin")
        self.assertEqual(fields.get("Class"), "Simulator Plugin")
        self.assertEqual(fields.get("Author"), "Tessarin")
        self.assertNotIn("Author Email", fields)
        self.assertNotIn("Author Homepage", fields)
        self.assertEqual(fields.get("Presets"), "")


if __name__ == "__main__":
    unittest.main()
