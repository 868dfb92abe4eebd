"""KWin's route with two monitors that kscreen-doctor lays out
(scripts/with-kde.sh runs this file in a session of two outputs,
QUENFOLD_OUTPUTS=2): a layout where no monitor shows the workspace's top left
corner, and a monitor taken away and brought back while the program runs.
KWin 5.27 never answers a shot of an area no monitor shows, so the program
once asked in vain at start-up and took the portal instead."""

import json
import shutil
import subprocess
import unittest

from kde_test import RED, KdeSession, setUpModule  # noqa: F401 (skipped where KWin has no OpenGL)
from program_test import EXIT, near, pixels, wait_for

BLACK = (0, 0, 0)
MAIN_TITLE = "^Quenfold  By Tavisk "


def laid_out(settings):
    """Whether KWin's monitors are as kscreen-doctor's settings say, by KWin's
    own account of them."""
    answer = subprocess.run(["kscreen-doctor", "-j"], capture_output=True, text=True)
    try:
        outputs = {o["name"]: o for o in json.loads(answer.stdout)["outputs"]}
    except ValueError:
        return False
    for setting in settings:
        _, name, what = setting.split(".", 2)
        output = outputs.get(name)
        if output is None:
            return False
        if what in ("enable", "disable") and output["enabled"] != (what == "enable"):
            return False
        if what.startswith("position."):
            x, y = map(int, what[len("position."):].split(","))
            if (output["pos"]["x"], output["pos"]["y"]) != (x, y):
                return False
    return True


def lay_out(*settings):
    subprocess.run(["kscreen-doctor", *settings], capture_output=True, check=True)
    # However long a loaded machine's KWin takes to lay them out.
    assert wait_for(lambda: laid_out(settings), timeout=60), "KWin did not lay out %s" % (settings,)


class LayoutTest(KdeSession):
    def setUp(self):
        if not shutil.which("kscreen-doctor"):
            self.skipTest("no kscreen-doctor (libkf5screen-bin, libkscreen-bin) "
                          "to lay monitors out")
        # Virtual-0 lower than Virtual-1 beside it: nothing shows 0,0.
        lay_out("output.Virtual-0.enable", "output.Virtual-1.enable",
                "output.Virtual-0.position.0,300", "output.Virtual-1.position.1920,0")

    def check_layouts(self, native):
        self.colour()
        portal = self.calls["Screenshot"]
        p = self.program(authorized=True, native=native)
        taken = self.calls["CaptureWorkspace"]
        self.start(p, "0.5")
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=30), p.shots())
        self.assertGreater(self.calls["CaptureWorkspace"], taken, "KWin was not asked")
        self.assertEqual(self.calls["Screenshot"], portal, "the portal was asked")
        cases = [
            # name, kscreen-doctor's settings, picture size, colours at places
            ("staggered", [], (3840, 1380), {(100, 100): BLACK, (3800, 1300): BLACK}),
            ("the right one taken away", ["output.Virtual-1.disable"], (1920, 1080), {}),
            # The one left was moved to 0,0 when the other went.
            ("brought back", ["output.Virtual-1.enable", "output.Virtual-0.position.0,300",
                              "output.Virtual-1.position.1920,0"],
             (3840, 1380), {(100, 100): BLACK, (3800, 1300): BLACK}),
        ]
        for name, settings, size, expected in cases:
            with self.subTest(name):
                if settings:
                    lay_out(*settings)
                before = len(p.shots())
                # A shot taken while the layout changed may be of the old one.
                self.assertTrue(wait_for(lambda: len(p.shots()) >= before + 2, timeout=30))
                width, height, at = pixels(p.newest())
                self.assertEqual((width, height), size)
                for (x, y), colour in expected.items():
                    self.assertTrue(near(at(x, y), colour), "%s at %d,%d" % (at(x, y), x, y))
                self.assertTrue(any(near(at(x, y), RED) for x in range(0, width, 20)
                                    for y in range(0, height, 20)), "the colour window is missing")
        # KWin may have moved the program's window with the monitors.
        p.window = p.find(MAIN_TITLE)
        self.stop(p)
        p.click(EXIT)
        self.assertTrue(p.ended_within(10.0))
        self.assertEqual(p.process.returncode, 0)  # a sanitized build fails here on a leak

    def test_on_xwayland(self):
        self.check_layouts(native=False)

    def test_natively(self):
        self.check_layouts(native=True)


if __name__ == "__main__":
    unittest.main()
