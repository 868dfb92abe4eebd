"""The real program on a headless KDE Plasma session (scripts/with-kde.sh runs
this file in one): KWin, Xwayland, the desktop portal with its KDE backend.
The program takes the screen through KWin's ScreenShot2 interface where an
installed .desktop file authorizes it, and otherwise through the Screenshot
portal, which writes a file in ~/Pictures for each shot. The program's
windows on Xwayland are driven with xdotool; Wayland ones are found through a
KWin script and driven through KWin's fake input
(tests/tools/kwin_fake_input.cpp)."""

import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from fault_test import FAKETIME, faketime_leftovers, remove_faketime_leftovers
from program_test import (EXIT, START, STOP, TEXT1, Program, jpeg_size, quiet, shots_after_stop,
                          wait_for)
from wayland_test import near, pixels

COLOUR_WINDOW = os.environ.get("QUENFOLD_COLOUR_WINDOW", "../build/test/tests/colour_window")
FAKE_INPUT = os.environ.get("QUENFOLD_KWIN_FAKE_INPUT", "../build/test/tests/kwin_fake_input")
# The build's add-to-menu.sh and icons, laid out as the download has them;
# the download itself (make dist).
MENU = os.environ.get("QUENFOLD_MENU", "../build/test/download")
DOWNLOAD = os.environ.get("QUENFOLD_DOWNLOAD", "")
SCREEN = (1920, 1080)
RED = (0xE0, 0x10, 0x20)
# The colour window, on Xwayland where a window takes the place it asks for:
# clear of the program's window, which KWin puts in the middle.
PATCH = (1500, 760, 300, 200)
PICTURES = os.path.join(os.environ.get("HOME", "/nonexistent"), "Pictures")
APPLICATIONS = os.path.join(os.environ.get("HOME", "/nonexistent"), ".local/share/applications")
TAB, SPACE, ENTER, CTRL, A, BACKSPACE = 15, 57, 28, 29, 30, 14


class FakeInput:
    """KWin's fake input, for as long as the session lasts."""

    def __init__(self):
        self.process = subprocess.Popen([FAKE_INPUT], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline().strip()
        assert ready == "ready", "no fake input: " + ready

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        assert answer == "ok", answer
        time.sleep(0.1)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=5)


_script_runs = 0


def kwin_windows():
    """Every window KWin manages: pid, caption and where its surface lies (the
    client area of a Wayland window), by a KWin script whose lines land in the
    session's log."""
    global _script_runs
    _script_runs += 1
    mark = "quenfold-%d-%d" % (os.getpid(), _script_runs)
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], mark + ".js")
    with open(path, "w") as f:
        # KWin 6 names the list windowList; 5.27, clientList.
        f.write("var cs = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                "for (var i = 0; i < cs.length; i++) {\n"
                "  var c = cs[i], g = c.bufferGeometry;\n"
                "  print('%s ' + c.pid + ' ' + g.x + ' ' + g.y + ' ' + g.width + ' ' + g.height"
                " + ' ' + c.caption);\n"
                "}\n"
                "print('%s end');\n" % (mark, mark))

    def gdbus(method, *args):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                        "/Scripting", "--method", "org.kde.kwin.Scripting." + method, *args],
                       capture_output=True, check=True)

    gdbus("loadScript", path, mark)
    gdbus("start")

    def lines():
        with open(os.environ["QUENFOLD_SESSION_LOG"], errors="replace") as f:
            found = [line.split(mark + " ", 1)[1].rstrip("\n") for line in f if mark + " " in line]
        return found if "end" in found else None

    found = wait_for(lines, timeout=10) or []
    gdbus("unloadScript", mark)
    os.unlink(path)
    windows = []
    for line in found:
        if line == "end":
            continue
        pid, x, y, w, h, caption = line.split(" ", 5)
        windows.append({"pid": int(pid), "x": round(float(x)), "y": round(float(y)),
                        "width": round(float(w)), "height": round(float(h)),
                        "caption": caption})
    return windows


def kwin_compositing():
    """How KWin composites, as it says itself: "gl2" or "gles" with OpenGL,
    "qpainter" in software, "none"."""
    answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin",
                             "--object-path", "/Compositor", "--method",
                             "org.freedesktop.DBus.Properties.Get", "org.kde.kwin.Compositing",
                             "compositingType"], capture_output=True, text=True, check=True)
    return re.search(r"'(\w*)'", answer.stdout).group(1)


def setUpModule():
    # KWin offers its screenshot service, and records a screen cast, only when
    # it composites with OpenGL; KWin 6 does so only on a DRM render node, and
    # without one falls back to software. The tests would then find no route
    # at all: they are skipped, with the reason, and CTest counts them as
    # skipped (SKIP_REGULAR_EXPRESSION on kde_tests), not as passed.
    compositing = kwin_compositing()
    if compositing not in ("gl2", "gles"):
        said = []
        with open(os.environ["QUENFOLD_SESSION_LOG"], errors="replace") as f:
            said = [line.strip() for line in f if "compositor not supported" in line]
        raise unittest.SkipTest(
            "KWin composites without OpenGL (compositingType %s%s): it offers neither "
            "ScreenShot2 nor a screen cast that works, so no KDE route can be tried here"
            % (compositing, "; it logged: " + said[0] if said else ""))


class Calls:
    """Counts the calls of one D-Bus method on the session bus (the routes'
    requests, the portal's questions), and keeps the files the portal's
    answers name."""

    def __init__(self, **members):
        rules = ["type='method_call',interface='%s',member='%s'" % (i, m)
                 for m, i in members.items()]
        rules.append("type='signal',interface='org.freedesktop.portal.Request',member='Response'")
        self.process = subprocess.Popen(["dbus-monitor", "--session", *rules],
                                        stdout=subprocess.PIPE, text=True)
        self.counts = dict.fromkeys(members, 0)
        self.files = []
        self.lock = threading.Lock()
        self.listening = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        # The bus takes the monitor's own name from it once it monitors.
        assert self.listening.wait(timeout=60), "dbus-monitor did not start"

    def _read(self):
        for line in self.process.stdout:
            match = re.search(r"member=(\w+)", line)
            if match and match.group(1) == "NameLost":
                self.listening.set()
            elif match and match.group(1) in self.counts:
                with self.lock:
                    self.counts[match.group(1)] += 1
            uri = re.search(r'string "file://([^"]*)"', line)
            if uri:
                with self.lock:
                    self.files.append(os.path.basename(uri.group(1)))

    def __getitem__(self, member):
        with self.lock:
            return self.counts[member]

    def portal_files(self):
        with self.lock:
            return list(self.files)

    def close(self):
        self.process.kill()
        self.process.wait()


PORTAL_BACKEND = "org.freedesktop.impl.portal.desktop.kde"
# The wall clock the KDE portal is given where it is held still.
HELD_CLOCK = "2026-03-01 10:00:00"
HELD_NAME = "Screenshot_20260301_100000.png"


def bus_owner(name):
    """The process id of the owner of a name on the session bus, or None."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
                         capture_output=True, text=True).stdout
    match = re.search(r"uint32 (\d+)", out)
    return int(match.group(1)) if match else None


class HeldPortalClock:
    """The KDE portal backend started again as the bus started it (its
    program and environment), with libfaketime holding its wall clock still:
    it names every shot's file by that second. The monotonic clock, which
    its timers and D-Bus's timeouts read, runs on. Once closed, the bus starts
    the backend afresh at the next request."""

    def __init__(self):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                        "--object-path", "/org/freedesktop/DBus", "--method",
                        "org.freedesktop.DBus.StartServiceByName", PORTAL_BACKEND, "0"],
                       capture_output=True, check=True)
        started = wait_for(lambda: bus_owner(PORTAL_BACKEND), timeout=30)
        assert started, "no KDE portal backend on the bus"
        program = os.readlink("/proc/%d/exe" % started)
        with open("/proc/%d/environ" % started, "rb") as f:
            env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        env.update({b"LD_PRELOAD": FAKETIME.encode(), b"FAKETIME": HELD_CLOCK.encode(),
                    b"FAKETIME_DONT_FAKE_MONOTONIC": b"1"})
        self.leftovers = faketime_leftovers()
        self.process = None
        # The bus may start the stock backend again between its end and this
        # one's start, for a request of the portal's own: then again.
        for _ in range(5):
            self._end_owner()
            self.process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            owner = wait_for(lambda: bus_owner(PORTAL_BACKEND) or self.process.poll() is not None,
                             timeout=30)
            if owner == self.process.pid:
                return
            self._end_own()
        raise AssertionError("the held portal did not take the bus name")

    def _end_owner(self):
        owner = bus_owner(PORTAL_BACKEND)
        if owner:
            os.kill(owner, signal.SIGTERM)
            assert wait_for(lambda: bus_owner(PORTAL_BACKEND) is None, timeout=30), \
                "the portal backend did not end"

    def _end_own(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()

    def close(self):
        self._end_own()
        wait_for(lambda: bus_owner(PORTAL_BACKEND) is None, timeout=30)
        remove_faketime_leftovers(self.leftovers)


class NativeProgram(Program):
    """The program with Wayland windows, found and driven through KWin."""

    def find(self, name):
        name = name.replace("  ", " ")  # KWin's captions keep one blank of two
        for w in kwin_windows():
            if w["pid"] == self.process.pid and re.search(name, w["caption"]):
                return w
        return None

    def click(self, pos, window=None):
        w = window or self.window
        self.input.send("click %d %d" % (w["x"] + pos[0], w["y"] + pos[1]))
        time.sleep(0.1)

    def type_interval(self, text):
        self.click(TEXT1)
        self.input.send("key %d+%d" % (CTRL, A))
        self.input.send("key %d" % BACKSPACE)
        self.input.send("type " + text)

    def answer_box(self):
        box = wait_for(lambda: self.find("^Quenfold$"), timeout=10)
        if not box:
            return False
        self.click((20, 10), window=box)
        self.input.send("key %d" % ENTER)
        return True


class KdeSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(PICTURES, exist_ok=True)
        cls.input = FakeInput()
        cls.calls = Calls(CaptureWorkspace="org.kde.KWin.ScreenShot2",
                          Screenshot="org.freedesktop.portal.Screenshot",
                          Start="org.freedesktop.impl.portal.ScreenCast")

    @classmethod
    def tearDownClass(cls):
        cls.input.close()
        cls.calls.close()

    def program(self, authorized, native=False, held_clock=False):
        """The program, started; with held_clock, its wall clock held still
        (its ticks, on the monotonic clock, run on)."""
        env = {"LC_ALL": "C"}
        if native:
            env["QT_QPA_PLATFORM"] = "wayland"
        if held_clock:
            asan = os.environ.get("ASAN_OPTIONS", "")
            env.update({"LD_PRELOAD": FAKETIME, "FAKETIME": HELD_CLOCK,
                        "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                        # libfaketime comes before the sanitizer's runtime.
                        "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"})
        p = (NativeProgram if native else Program)(env=env)
        p.input = self.input
        self.addCleanup(p.close)
        if authorized:
            self.authorize(p)
        p.start()
        return p

    def authorize(self, p):
        """Puts the program in the menu as its user does, by the download's
        add-to-menu.sh beside it: the desktop entry it writes lets KWin hand
        the program the screen."""
        for name in ("add-to-menu.sh", "icons"):
            source = os.path.join(MENU, name)
            (shutil.copytree if os.path.isdir(source) else shutil.copy)(
                source, os.path.join(p.folder, name))
        self.add_to_menu(p)

    def add_to_menu(self, p):
        """add-to-menu.sh run from the program's folder, and --remove when the
        test ends; its output."""
        script = os.path.join(p.folder, "add-to-menu.sh")
        added = subprocess.run([script], capture_output=True, text=True)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)
        self.addCleanup(self.remove_from_menu, p)
        time.sleep(1.5)  # KWin's application database takes the entry in
        return added.stdout

    def remove_from_menu(self, p):
        if os.path.exists(os.path.join(APPLICATIONS, "cn.quenfold.Quenfold.desktop")):
            subprocess.run([os.path.join(p.folder, "add-to-menu.sh"), "--remove"],
                           capture_output=True, check=True)
            time.sleep(1.5)

    def colour(self):
        window = subprocess.Popen([COLOUR_WINDOW, "e01020", *map(str, PATCH)],
                                  stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
        self.addCleanup(lambda: (window.kill(), window.wait(), window.stdout.close()))
        self.assertEqual(window.stdout.readline().strip(), "shown")
        return window

    def start(self, p, interval):
        p.type_interval(interval)
        p.click(START)

    def stop(self, p):
        p.click(STOP)
        # A shot under way when Stop came still lands; KWin's and the portal's
        # take seconds on a loaded machine, with nothing in the folder yet.
        return shots_after_stop(self, p, seconds=3.0)

    def assert_pictures(self, names):
        """The Pictures folder comes to hold just `names`: a portal shot under
        way may still land there, for the program to read and remove."""
        self.assertTrue(wait_for(lambda: sorted(os.listdir(PICTURES)) == sorted(names),
                                 timeout=60), os.listdir(PICTURES))

    def settle(self, p):
        """The shots once a shot under way has landed, however long it takes."""
        settled = wait_for(lambda: quiet(p, seconds=3.0), timeout=60)
        self.assertTrue(settled, "shots went on: %s" % p.shots())
        return settled[0]

    def assert_shows(self, p, name):
        path = os.path.join(p.captures, name)
        self.assertEqual(jpeg_size(path), SCREEN, name)
        width, height, at = pixels(path)
        x, y, w, h = PATCH
        for dx, dy in ((10, 10), (w // 2, h // 2), (w - 10, h - 10)):
            self.assertTrue(near(at(x + dx, y + dy), RED), "%s at %d,%d: %s" %
                            (name, x + dx, y + dy, at(x + dx, y + dy)))
        self.assertFalse(near(at(x - 10, y - 10), RED), name + ": red beyond the window")

    @staticmethod
    def one_second_twice(names):
        """Whether two shots had the same second, the second named "… (2)"."""
        return any(" (2)" in n for n in names)


class KWinRouteTest(KdeSession):
    """A program that KWin answers: raw pictures through ScreenShot2, nothing
    asked, nothing written outside the program's folder."""

    def check_shots(self, native):
        self.colour()
        before = os.listdir(PICTURES)
        portal = self.calls["Screenshot"]
        # Its clock held still, every shot has the same second.
        p = self.program(authorized=True, native=native, held_clock=True)
        taken = self.calls["CaptureWorkspace"]
        self.start(p, "0.2")
        self.assertTrue(wait_for(lambda: self.one_second_twice(p.shots()) and
                                 len(p.shots()) >= 4, timeout=60), p.shots())
        shots = self.stop(p)
        for name in shots:
            self.assert_shows(p, name)
        self.assertGreaterEqual(self.calls["CaptureWorkspace"] - taken, len(shots))
        self.assertEqual(self.calls["Screenshot"], portal, "the portal was asked")
        self.assertEqual(os.listdir(PICTURES), before)
        p.click(EXIT)
        self.assertTrue(p.ended_within(10.0))
        self.assertEqual(p.process.returncode, 0)  # a sanitized build fails here on a leak

    def test_shots_on_xwayland_show_the_screen_and_stop_stops(self):
        self.check_shots(native=False)

    def test_shots_natively_show_the_screen_and_stop_stops(self):
        self.check_shots(native=True)

    def test_no_shot_goes_into_the_clipboard_history(self):
        # Fixed fault: with Klipper keeping images, every shot went into the
        # history (Windows keeps the shots out of its own clipboard history;
        # here they are marked as a password manager marks its secrets). What
        # is pasted is still the shot. Klipper 5.27 reads the mark only after
        # taking in the picture, and a clipboard replaced meanwhile answers
        # nothing: the shot is left on the clipboard alone while it reads.
        config = os.path.join(os.environ["HOME"], ".config", "klipperrc")
        os.makedirs(os.path.dirname(config), exist_ok=True)
        with open(config, "w") as f:
            f.write("[General]\nIgnoreImages=false\nMaxClipItems=20\n"
                    "KeepClipboardContents=false\n")
        self.addCleanup(os.unlink, config)
        history = subprocess.Popen(["klipper"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, QT_QPA_PLATFORM="wayland"))
        self.addCleanup(lambda: (history.kill(), history.wait()))

        def items():
            out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.klipper",
                                  "--object-path", "/klipper", "--method",
                                  "org.kde.klipper.klipper.getClipboardHistoryMenu"],
                                 capture_output=True, text=True)
            return None if out.returncode else re.findall(r"'([^']*)'", out.stdout)

        def copy(text):
            # Klipper takes the clipboard's changes in turn: once this text
            # is in, every change before it has been taken or left out.
            subprocess.run(["wl-copy", text], check=True)
            self.assertTrue(wait_for(lambda: text in (items() or []), timeout=30), items())

        self.assertTrue(wait_for(lambda: items() is not None, timeout=30), "no Klipper")
        copy("before")
        kept = ["before"]
        self.colour()
        for native in (False, True):
            name = "Wayland" if native else "Xwayland"
            with self.subTest(name):
                p = self.program(authorized=True, native=native)
                self.start(p, "5")
                self.assertTrue(wait_for(lambda: len(p.shots()) >= 1, timeout=30), p.shots())
                self.stop(p)
                pasted = subprocess.run(["wl-paste", "--type", "image/png"],
                                        capture_output=True, check=True).stdout
                self.assertEqual(pasted[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", pasted[16:24]), SCREEN)
                copy("after " + name)
                kept.insert(0, "after " + name)
                self.assertEqual(items(), kept)
                p.click(EXIT)
                self.assertTrue(p.ended_within(10.0))

    def test_the_screenshot_service_gone_mid_run_passes_ticks_until_it_is_back(self):
        self.colour()
        p = self.program(authorized=True)
        self.start(p, "0.3")
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=20), p.shots())

        def effect(method):
            subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin",
                            "--object-path", "/Effects", "--method",
                            "org.kde.kwin.Effects." + method, "screenshot"],
                           capture_output=True, check=True)

        self.addCleanup(effect, "loadEffect")
        effect("unloadEffect")
        before = self.settle(p)
        time.sleep(2.0)
        self.assertEqual(p.shots(), before, "a shot without the service")
        self.assertIsNone(p.process.poll(), "the program ended")
        self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        effect("loadEffect")
        self.assertTrue(wait_for(lambda: len(p.shots()) >= len(before) + 2, timeout=20),
                        p.shots())
        for name in self.stop(p)[len(before):]:
            self.assert_shows(p, name)


class UnpackedProgram(Program):
    """The Linux download's own program, unpacked as its user unpacks it into
    FOLDER (under a temporary folder); with LINK, a link to FOLDER's first
    part through which the program is reached and started."""

    def __init__(self, folder, link=None, env=None):
        self.root = tempfile.mkdtemp(prefix="quenfold-test-")
        unpacked = os.path.join(self.root, folder)
        os.makedirs(unpacked)
        subprocess.run(["tar", "-xzf", DOWNLOAD, "-C", unpacked, "--strip-components=1"],
                       check=True)
        if link:
            top = folder.split("/")[0]
            os.symlink(top, os.path.join(self.root, link))
            folder = link + folder[len(top):]
        self.folder = os.path.join(self.root, folder)
        self.exe = os.path.join(self.folder, "Quenfold")
        self.captures = os.path.join(self.folder, "images_cam")
        self.env = dict(os.environ, **(env or {}))
        self.process = None
        self.window = None


class MenuEntryTest(KdeSession):
    """The download's program put in the menu by its add-to-menu.sh: KWin
    hands it the screen, wherever its folder is and however it is named, as
    long as its path can be matched; once it is taken out, KWin refuses it
    again."""

    def setUp(self):
        self.assertTrue(os.path.isfile(DOWNLOAD), "no download at %r: make dist first" % DOWNLOAD)

    def route(self, p):
        """Which route the program's shots took: "kwin" (nothing asked of the
        portal, nothing in ~/Pictures) or "portal"."""
        shutil.rmtree(p.captures, ignore_errors=True)  # an earlier run's shots
        before = os.listdir(PICTURES)
        taken, asked = self.calls["CaptureWorkspace"], self.calls["Screenshot"]
        p.start()
        self.start(p, "0.5")
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=30), p.shots())
        shots = self.stop(p)
        self.assert_pictures(before)
        p.click(EXIT)
        self.assertTrue(p.ended_within(10.0))
        for name in shots:
            self.assert_shows(p, name)
        if self.calls["Screenshot"] == asked:
            self.assertGreaterEqual(self.calls["CaptureWorkspace"] - taken, len(shots))
            return "kwin"
        self.assertEqual(self.calls["CaptureWorkspace"], taken, "KWin answered a refused program")
        return "portal"

    def test_kwin_hands_the_screen_to_the_program_in_the_menu_and_no_longer_once_taken_out(self):
        self.colour()
        # KWin splits Exec= as a command line with double quotes alone and
        # compares the canonical path of its first word with the program's.
        cases = (
            ("下载/Quen fold", None, "kwin"),
            ("apps/Quenfold", "shortcut", "kwin"),
            ('cost $5 "now"/Quenfold', None, "portal"),
        )
        for folder, link, route in cases:
            with self.subTest(folder=folder, link=link):
                p = UnpackedProgram(folder, link, env={"LC_ALL": "C"})
                self.addCleanup(p.close)
                said = self.add_to_menu(p)
                self.assertEqual("KWin cannot recognise" in said, route == "portal", said)
                if route == "kwin":  # the path as it is, links resolved
                    with open(os.path.join(APPLICATIONS, "cn.quenfold.Quenfold.desktop")) as f:
                        self.assertIn("Exec=\"%s\"\n" % os.path.realpath(p.exe) if " " in folder
                                      else "Exec=%s\n" % os.path.realpath(p.exe), f.read())
                self.assertEqual(self.route(p), route)
                if route == "kwin":
                    self.remove_from_menu(p)
                    self.assertEqual(self.route(p), "portal")


class PortalRouteTest(KdeSession):
    """A program that KWin refuses: the Screenshot portal, a file in ~/Pictures
    for each shot that the program reads and removes, and no other file."""

    def test_shots_show_the_screen_and_leave_nothing_in_pictures(self):
        mine = os.path.join(PICTURES, "Screenshot_mine.png")
        with open(mine, "wb") as f:
            f.write(b"the user's own")
        self.addCleanup(os.unlink, mine)
        self.colour()
        # The portal names its files to the second: with its clock held still,
        # every shot's file has one name, written where the last was read and
        # removed.
        held = HeldPortalClock()
        self.addCleanup(held.close)
        taken, asked = self.calls["CaptureWorkspace"], self.calls["Screenshot"]
        named = len(self.calls.portal_files())
        p = self.program(authorized=False)
        self.start(p, "0.001")
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 4, timeout=60), p.shots())
        shots = self.stop(p)
        for name in shots:
            self.assert_shows(p, name)
        self.assertEqual(self.calls["CaptureWorkspace"], taken, "KWin answered a refused program")
        self.assertGreaterEqual(self.calls["Screenshot"] - asked, len(shots))
        self.assert_pictures(["Screenshot_mine.png"])
        files = self.calls.portal_files()[named:]
        self.assertGreaterEqual(len(files), len(shots))
        self.assertEqual(set(files), {HELD_NAME})
        with open(mine, "rb") as f:
            self.assertEqual(f.read(), b"the user's own")

    def test_a_pictures_folder_gone_passes_ticks_until_it_is_back(self):
        # KDE's portal (up to Plasma 6.3, which asks nothing) answers a shot it
        # cannot save, or cannot read whole from KWin on a loaded machine, as a
        # cancelled one: that used to end the program as the user's refusal,
        # at the first shot even after the fix for later shots.
        self.colour()
        for before_first_shot in (False, True):
            with self.subTest(before_first_shot=before_first_shot):
                self.check_pictures_folder_gone(before_first_shot)

    def check_pictures_folder_gone(self, before_first_shot):
        p = self.program(authorized=False)
        away = PICTURES + ".away"
        if before_first_shot:
            # The folder is there when the program picks its route at start.
            os.rename(PICTURES, away)
            self.addCleanup(lambda: os.path.isdir(away) and os.rename(away, PICTURES))
            self.start(p, "0.3")
        else:
            self.start(p, "0.3")
            self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=30), p.shots())
            os.rename(PICTURES, away)
            self.addCleanup(lambda: os.path.isdir(away) and os.rename(away, PICTURES))
        before = self.settle(p)
        time.sleep(3.0)
        self.assertEqual(p.shots(), before, "a shot without the Pictures folder")
        self.assertIsNone(p.process.poll(), "the program ended")
        self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        self.assertFalse(os.path.exists(PICTURES), "the program made a folder of the user's")
        os.rename(away, PICTURES)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= len(before) + 2, timeout=30),
                        p.shots())
        for name in self.stop(p)[len(before):]:
            self.assert_shows(p, name)
        self.assert_pictures([])
        p.close()  # the next case's windows alone on the screen

    def test_without_a_pictures_folder_the_screen_chooser_asks_once(self):
        away = PICTURES + ".away"
        os.rename(PICTURES, away)
        self.addCleanup(os.rename, away, PICTURES)
        asked = self.calls["Start"]
        p = self.program(authorized=False)
        self.start(p, "0.5")
        self.assertTrue(wait_for(lambda: self.calls["Start"] > asked, timeout=20),
                        "the screen chooser was not asked for")
        time.sleep(2.0)
        self.assertEqual(self.calls["Start"], asked + 1, "asked more than once")
        self.assertFalse(os.path.exists(PICTURES), "the program made a folder of the user's")


if __name__ == "__main__":
    unittest.main()
