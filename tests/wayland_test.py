"""The real Linux program in a headless sway session (scripts/with-sway.sh):
found through sway's IPC (swaymsg), driven from the keyboard (wtype), beside
a window of known colours (pattern_window). On Xwayland it is driven
through its accessibility tree instead: sway 1.12 hands Xwayland the keys of
a virtual keyboard (wtype's) by the keymap Xwayland had before, so Tab
arrives as Escape. Its shots must show what the compositor shows, every
output by the layout; an X11 grab there would be black. Run one suite per
session:

    bash scripts/with-sway.sh python3 -m unittest wayland_test.native_suite
    bash scripts/with-sway.sh --xwayland python3 -m unittest wayland_test.xwayland_suite
"""

import json
import os
import re
import subprocess
import time
import unittest

from accessibility import EXIT, HELP, START, STOP, AccessibleControls
from program_test import (Program, jpeg_size, near, pixels, ppm_pixels, shots_after_stop,
                          wait_for)

PATTERN = os.environ.get("QUENFOLD_PATTERN", "../build/test/tests/pattern_window")
BACKGROUND = (0x33, 0x66, 0x99)  # the session's background, scripts/with-sway.sh
BLACK = (0, 0, 0)
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
MAIN_TITLE = "^Quenfold  By Tavisk "
HELP_TITLE = "^Quenfold[^ ]"


def swaymsg(*args):
    return subprocess.run(["swaymsg", *args], capture_output=True, text=True, check=True).stdout


def windows():
    """Every window sway knows of, tiled or floating."""
    stack, found = [json.loads(swaymsg("-t", "get_tree", "-r"))], []
    while stack:
        node = stack.pop()
        if node.get("pid"):
            found.append(node)
        stack += node.get("nodes", []) + node.get("floating_nodes", [])
    return found


def window_of(pid, title=".*"):
    for node in windows():
        if node["pid"] == pid and re.search(title, node.get("name") or ""):
            return node
    return None


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def keys(*args):
    subprocess.run(["wtype", *args], check=True)
    time.sleep(0.15)


def decoded(image):
    """A PNG's or BMP's pixels through ImageMagick: width, height and a pixel
    reader."""
    return ppm_pixels(subprocess.run(["convert", "-", "-depth", "8", "ppm:-"], input=image,
                                     capture_output=True, check=True).stdout)


class WaylandProgram(Program):
    """The program found in sway's tree by its process and driven by keys."""

    def find(self, name):
        node = window_of(self.process.pid, name)
        return node["id"] if node else None

    def keys(self, *args):
        swaymsg("[con_id=%s]" % self.window, "focus")
        keys(*args)

    def press(self, tabs):
        """The button `tabs` steps after the picture, where the focus starts."""
        self.keys(*["-k", "Tab"] * tabs, "-k", "space")

    def start_capturing(self, interval):
        # Text1 comes after the picture, Start after Text1.
        self.keys("-k", "Tab", "-M", "ctrl", "a", "-m", "ctrl", interval, "-k", "Tab", "-k", "space")

    def stop_capturing(self):
        # The focus is on Start, and Stop comes next.
        self.keys("-k", "Tab", "-k", "space")

    def open_help(self):
        self.press(6)  # Help, after Text1 and Start, Stop, View, Exit

    def exit_from_help(self):
        self.keys("-M", "shift", "-k", "Tab", "-m", "shift", "-k", "space")  # Exit, before Help


class XWaylandProgram(AccessibleControls, WaylandProgram):
    """The program on Xwayland, found in sway's tree, driven through its own
    accessibility tree."""

    def start_capturing(self, interval):
        self.type_interval(interval)
        self.press(START)

    def stop_capturing(self):
        self.press(STOP)

    def open_help(self):
        self.press(HELP)

    def exit_from_help(self):
        self.press(EXIT)


class SessionTest(unittest.TestCase):
    driven = WaylandProgram

    def program(self, **kwargs):
        p = self.driven(**kwargs)
        self.addCleanup(p.close)
        p.start()
        # Out of the way of the places the tests look at, on the first output.
        swaymsg("[con_id=%s]" % p.window, "move", "absolute", "position", "600", "300")
        return p

    def pattern(self, x, y):
        """The window of known colours, a native Wayland client, at (x, y) of the layout."""
        env = dict(os.environ, QT_QPA_PLATFORM="wayland", QT_WAYLAND_DISABLE_WINDOWDECORATION="1")
        process = subprocess.Popen([PATTERN], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (process.kill(), process.wait()))
        self.assertTrue(wait_for(lambda: window_of(process.pid)), "the pattern window did not appear")
        self.move_pattern(process, x, y)
        return process

    def move_pattern(self, process, x, y):
        swaymsg("[pid=%d]" % process.pid, "move", "absolute", "position", str(x), str(y))
        # Once sway has it there, every frame from then on, a shot's among
        # them, is drawn with it there.
        def there():
            rect = (window_of(process.pid) or {}).get("rect", {})
            return (rect.get("x"), rect.get("y")) == (x, y)

        self.assertTrue(wait_for(there, timeout=30),
                        "sway did not move the pattern window to %d,%d" % (x, y))

    def assertShows(self, path, size, expected):
        width, height, at = pixels(path)
        self.assertEqual((width, height), size, path)
        for (x, y), colour in expected.items():
            self.assertTrue(near(at(x, y), colour), "%s at %d,%d: %s, not %s" %
                            (os.path.basename(path), x, y, at(x, y), colour))

    @staticmethod
    def pattern_at(x, y, scale=1):
        """Where each quadrant of the 400x300 pattern at (x, y) shows, at a picture scale."""
        return {(scale * (x + dx), scale * (y + dy)): colour for (dx, dy), colour in
                {(100, 75): RED, (300, 75): GREEN, (100, 225): BLUE, (300, 225): WHITE}.items()}

    def shots_and_stop(self, p, count):
        self.assertTrue(wait_for(lambda: len(p.shots()) >= count, timeout=20), p.shots())
        p.stop_capturing()
        stopped = shots_after_stop(self, p)
        return [os.path.join(p.captures, s) for s in stopped]

    def check_help_then_exit(self):
        p = self.program()
        p.open_help()
        self.assertTrue(wait_for(lambda: p.find(HELP_TITLE)), "the help window did not appear")
        p.exit_from_help()
        self.assertTrue(p.ended_within(5.0))
        self.assertEqual(p.process.returncode, 0)  # a sanitized build fails here on a leak

    def check_screen_shots(self, shell):
        self.pattern(100, 100)
        p = self.program(env={"LC_ALL": "C"})
        self.assertEqual(window_of(p.process.pid)["shell"], shell)
        p.start_capturing("0.4")
        shots = self.shots_and_stop(p, 3)
        expected = dict(self.pattern_at(100, 100))
        expected[(1800, 1000)] = BACKGROUND
        expected[(30, 1050)] = BACKGROUND
        for shot in shots:
            self.assertEqual(jpeg_size(shot), (1920, 1080), shot)
            self.assertShows(shot, (1920, 1080), expected)


class NativeTest(SessionTest):
    """No X display at all: the program's windows are Wayland ones."""

    def test_shots_show_the_screen_and_stop_stops(self):
        self.check_screen_shots("xdg_shell")

    def test_help_then_exit(self):
        self.check_help_then_exit()

    def test_a_shot_is_let_go_once_the_next_is_taken(self):
        # Qt 6.4's Wayland clipboard never freed the data it was handed: each
        # shot kept a whole screen (8 MiB) in memory, a gigabyte within seconds
        # at the shortest interval.
        p = self.program()
        p.start_capturing("0.05")
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 10, timeout=30), p.shots())
        before, first = resident_kib(p.process.pid), len(p.shots())
        self.assertTrue(wait_for(lambda: len(p.shots()) >= first + 30, timeout=60), p.shots())
        grown = resident_kib(p.process.pid) - before
        p.stop_capturing()
        self.assertLess(grown, 4 * 8100, "KiB more after 30 shots")

    def test_a_shot_is_the_screen_when_another_program_takes_the_clipboard_back(self):
        # A program that takes the clipboard back at once, offering only text:
        # each shot is still the screen the tick took (on X11 the shot used to
        # be read back from the clipboard, and there was none to save).
        self.pattern(100, 100)
        take_back = ('cat >/dev/null; if wl-paste --list-types | grep -q "^image/"; then '
                     'wl-copy "taken by another program"; echo took; fi')
        taker = subprocess.Popen(["wl-paste", "--watch", "sh", "-c", take_back],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (taker.kill(), taker.wait(), taker.stdout.close()))
        p = self.program(env={"LC_ALL": "C"})
        p.start_capturing("0.2")
        shots = self.shots_and_stop(p, 8)
        self.assertIsNone(p.process.poll(), "the program ended")
        self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        taker.kill()
        # Once another client has set it, sway takes the program's clipboard
        # again only after new input to it; the shots after that count most.
        self.assertGreaterEqual(taker.stdout.read().count("took"), 1)
        for shot in shots:
            self.assertShows(shot, (1920, 1080), self.pattern_at(100, 100))

    def test_every_image_type_pasted_is_the_shot_saved_last(self):
        # Given the toolkit's own image type, Qt's Wayland clipboard encoded
        # every image type itself, never the program's; now each type offered
        # is the program's, and each must be the same shot.
        self.pattern(100, 100)
        p = self.program(env={"LC_ALL": "C"})
        p.start_capturing("0.4")
        last = max(self.shots_and_stop(p, 3), key=os.path.getmtime)
        width, height, saved = pixels(last)
        types = subprocess.run(["wl-paste", "--list-types"], capture_output=True, text=True,
                               timeout=20).stdout.split()
        images = sorted(t for t in types if t.startswith("image/"))
        self.assertEqual(images, ["image/bmp", "image/png"])
        for t in images:
            with self.subTest(t):
                pasted = subprocess.run(["wl-paste", "-t", t], capture_output=True, timeout=30,
                                        check=True).stdout
                w, h, at = decoded(pasted)
                self.assertEqual((w, h), (width, height))
                for (x, y), colour in self.pattern_at(100, 100).items():
                    self.assertTrue(near(at(x, y), colour), "%s at %d,%d" % (at(x, y), x, y))
                # The saved shot is a JPEG: near, pixel by pixel, not equal.
                apart = [max(abs(a - b) for a, b in zip(at(x, y), saved(x, y)))
                         for x in range(0, w, 37) for y in range(0, h, 41)]
                self.assertLess(sum(apart) / len(apart), 10)

    def test_closing_the_main_window_ends_the_program(self):
        p = self.program()
        swaymsg("[con_id=%s]" % p.window, "kill")
        self.assertTrue(p.ended_within(5.0))
        self.assertEqual(p.process.returncode, 0)


class OutputsTest(SessionTest):
    """A second output, set up case after case in the same session: each shot
    holds both by their places in the layout, gaps black."""

    def test_every_output_by_the_layout(self):
        # sway 1.7 can neither unplug nor disable a headless output: it stays.
        swaymsg("create_output")
        pattern = self.pattern(100, 100)
        p = self.program()
        p.start_capturing("0.5")
        cases = [
            # name, HEADLESS-2's settings, where the pattern goes, picture size, scale
            ("side by side", "resolution 1280x720 position 1920 0 transform normal scale 1",
             (2020, 100), (3200, 1080), 1, {(2500, 1000): BLACK, (1800, 1000): BACKGROUND}),
            # Its frames come turned; the picture shows them as the monitor does.
            ("turned", "resolution 1280x720 position 1920 0 transform 90 scale 1",
             (2100, 800), (2640, 1280), 1, {(100, 1200): BLACK, (2600, 200): BACKGROUND}),
            # The picture takes the larger scale, so HEADLESS-2 keeps every pixel.
            ("scaled", "resolution 1280x720 position 1920 0 transform normal scale 2",
             (2050, 30), (5120, 2160), 2, {(4400, 1400): BLACK, (3600, 1000): BACKGROUND}),
        ]
        for name, settings, where, size, scale, more in cases:
            with self.subTest(name):
                swaymsg("output", "HEADLESS-2", *settings.split())
                self.move_pattern(pattern, *where)
                before = len(p.shots())
                # A shot taken while the layout changed may be of the old one.
                self.assertTrue(wait_for(lambda: len(p.shots()) >= before + 2, timeout=20))
                expected = dict(self.pattern_at(*where, scale=scale))
                expected.update(more)
                self.assertShows(p.newest(), size, expected)
        self.assertIsNone(p.process.poll(), "the program goes on")

    def test_outputs_plugged_in_and_taken_away_mid_run(self):
        # As a laptop docked and undocked: the next shots have the monitor,
        # then not, with nothing left of it.
        version = json.loads(swaymsg("-t", "get_version", "-r"))
        if (version["major"], version["minor"]) < (1, 8):
            self.skipTest("sway %s cannot unplug a headless output (1.8 can)"
                          % version["human_readable"])

        def others():
            return [o["name"] for o in json.loads(swaymsg("-t", "get_outputs", "-r"))
                    if o["name"] != "HEADLESS-1"]

        def plug():
            before = others()
            swaymsg("create_output")
            name = wait_for(lambda: [n for n in others() if n not in before])[0]
            swaymsg("output", name, "resolution", "1280x720", "position", "1920", "0", "scale", "1")

        def unplug():
            for name in others():
                swaymsg("output", name, "unplug")

        self.pattern(100, 100)
        p = self.program()
        p.start_capturing("0.5")
        for name, change, size, more in [
            ("undocked", unplug, (1920, 1080), {}),
            ("docked", plug, (3200, 1080), {(2500, 1000): BLACK, (3100, 600): BACKGROUND}),
            ("undocked again", unplug, (1920, 1080), {}),
        ]:
            with self.subTest(name):
                change()
                before = len(p.shots())
                # A shot taken while the layout changed may be of the old one.
                self.assertTrue(wait_for(lambda: len(p.shots()) >= before + 2, timeout=20))
                expected = dict(self.pattern_at(100, 100))
                expected[(1800, 1000)] = BACKGROUND
                expected.update(more)
                self.assertShows(p.newest(), size, expected)
        self.assertIsNone(p.process.poll(), "the program goes on")


class XWaylandTest(SessionTest):
    """Xwayland is there: the program's windows are X11 ones, its screen the
    compositor's, Wayland windows included."""

    driven = XWaylandProgram

    def test_shots_show_the_wayland_windows(self):
        self.check_screen_shots("xwayland")

    def test_shots_come_through_the_standard_capture_protocol_where_offered(self):
        # wlroots 0.20 deprecates wlr-screencopy for ext-image-copy-capture,
        # which sway offers from 1.11 on. On Xwayland the program's one
        # Wayland connection is its screen's: its log is the capture's alone.
        p = self.driven(env={"LC_ALL": "C", "WAYLAND_DEBUG": "client"})
        self.addCleanup(p.close)
        log = os.path.join(p.root, "wayland.log")
        with open(log, "w") as p.stderr:
            p.start()
        p.start_capturing("0.4")
        shots = self.shots_and_stop(p, 2)
        with open(log, errors="replace") as f:
            text = f.read()
        offered = '"ext_image_copy_capture_manager_v1"' in text
        ext = len(re.findall(r"-> ext_image_copy_capture_frame_v1[@#]\d+\.capture\(\)", text))
        wlr = len(re.findall(r"-> zwlr_screencopy_manager_v1[@#]\d+\.capture_output\(", text))
        self.assertGreaterEqual(ext if offered else wlr, len(shots), (offered, ext, wlr))
        self.assertEqual(wlr if offered else ext, 0, (offered, ext, wlr))
        for shot in shots:
            self.assertEqual(jpeg_size(shot), (1920, 1080), shot)

    def test_help_then_exit(self):
        self.check_help_then_exit()


def native_suite():
    load = unittest.defaultTestLoader.loadTestsFromTestCase
    return unittest.TestSuite([load(NativeTest), load(OutputsTest)])


def xwayland_suite():
    return unittest.defaultTestLoader.loadTestsFromTestCase(XWaylandTest)


if __name__ == "__main__":
    unittest.main()
