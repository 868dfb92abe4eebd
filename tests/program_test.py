"""The real Linux program, copied into folders of its own and driven like a
user would, with xdotool on the test's X server."""

import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import unittest
from unittest import mock

PROGRAM = os.environ.get("QUENFOLD_PROGRAM", "../build/test/Quenfold")
X_CLOSE = os.environ.get("QUENFOLD_X_CLOSE", "../build/test/tests/x_close_window")

# Client-area positions of the controls at 96 dpi (the design's twips / 15).
TEXT1 = (100, 40)
# xdotool matches titles byte by byte, so the patterns keep to ASCII: the help
# window's title goes on from "Quenfold" without a blank, the main window's
# with two.
HELP_TITLE = "^Quenfold[^ ]"
START, STOP, VIEW, HELP, EXIT = (76, 116), (76, 156), (76, 196), (76, 236), (76, 276)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def wait_for(predicate, timeout=10.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def quiet(p, seconds=1.0):
    """(the shots, the files being written) once for `seconds` no shot came
    and no file changed; None while they still do. Under wait_for with a
    generous timeout it waits out a shot under way however long a loaded
    machine takes over it."""
    before = p.listing()
    time.sleep(seconds)
    after = p.listing()
    if after != before:
        return None
    return ([n for n, _ in after if not n.startswith(".")],
            [n for n, _ in after if n.startswith(".")])


def shots_after_stop(test, p, seconds=1.0):
    """The shots once Stop has been clicked: a shot under way when Stop came
    still lands, then none follows (none for `seconds`, within a minute),
    and nothing half-written is left in the folder."""
    settled = wait_for(lambda: quiet(p, seconds), timeout=60)
    test.assertTrue(settled, "shots went on after Stop: %s" % p.shots())
    test.assertEqual(settled[1], [], "nothing half-written is left")
    return settled[0]


def jpeg_size(path):
    """Width and height of a whole JPEG file, None if it is not one."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\xff\xd8") or not data.endswith(b"\xff\xd9"):
        return None
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            return None
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    return None


def ppm_pixels(ppm):
    """A binary PPM's (P6, 8 bits a sample) width, height and pixel reader.
    The header's fields are read one by one, comments skipped, and the pixels
    begin after the one whitespace byte that ends it: pixel bytes that are
    whitespace values (a dark blue, 0x09-0x0D or 0x20) belong to the pixels."""
    fields, i = [], 0
    while len(fields) < 4:
        while ppm[i:i + 1].isspace() or ppm[i:i + 1] == b"#":
            if ppm[i:i + 1] == b"#":
                i = ppm.index(b"\n", i)
            i += 1
        start = i
        while i < len(ppm) and not ppm[i:i + 1].isspace() and ppm[i:i + 1] != b"#":
            i += 1
        fields.append(ppm[start:i])
    magic, width, height, depth = fields
    assert magic == b"P6" and depth == b"255", fields
    width, height = int(width), int(height)
    data = ppm[i + 1:]
    assert len(data) == 3 * width * height, (width, height, len(data))

    def at(x, y):
        i = 3 * (y * width + x)
        return tuple(data[i:i + 3])

    return width, height, at


def pixels(path):
    """A JPEG file's pixels through djpeg: width, height and a pixel reader."""
    return ppm_pixels(subprocess.run(["djpeg", "-pnm", path], capture_output=True,
                                     check=True).stdout)


def near(colour, expected, tolerance=48):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def screen_size():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    w, h = re.search(r"dimensions:\s+(\d+)x(\d+)", out).groups()
    return int(w), int(h)


class Program:
    """One copy of the program in a folder of its own."""

    # Where the program's standard error goes: a file of the test's where it
    # reads it.
    stderr = subprocess.DEVNULL

    def __init__(self, folder_name="Quenfold", env=None):
        self.root = tempfile.mkdtemp(prefix="quenfold-test-")
        self.folder = os.path.join(self.root, folder_name)
        os.makedirs(self.folder)
        self.prepare_folder()
        self.exe = os.path.join(self.folder, "Quenfold")
        shutil.copy(PROGRAM, self.exe)
        self.captures = os.path.join(self.folder, "images_cam")
        self.env = dict(os.environ, **(env or {}))
        self.process = None
        self.window = None

    def prepare_folder(self):
        """Where a test makes the program's folder special before the copy."""

    def start(self, args=()):
        self.process = subprocess.Popen([self.exe, *args], env=self.env, cwd=self.root,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        # A loaded machine can take seconds to bring a sanitized Qt program up.
        self.window = wait_for(lambda: self.find("^Quenfold  By Tavisk "), timeout=30)
        assert self.window, "the main window did not appear"
        return self

    def find(self, name):
        out = xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name", name)
        return out.splitlines()[0] if out else None

    def click(self, pos, window=None):
        xdotool("mousemove", "--window", window or self.window, str(pos[0]), str(pos[1]),
                "click", "1")
        time.sleep(0.1)

    def type_interval(self, text):
        self.click(TEXT1)
        xdotool("key", "ctrl+a", "BackSpace")
        xdotool("type", text)

    def answer_box(self):
        """Presses Enter in the program's message box once it shows; False if none did."""
        box = wait_for(lambda: self.find("^Quenfold$"), timeout=10)
        if not box:
            return False
        # Without a window manager the keyboard goes to the window under the pointer.
        xdotool("mousemove", "--window", box, "20", "10")
        time.sleep(0.3)
        xdotool("key", "Return")
        return True

    def shots(self, hidden=False):
        """The finished shots; with hidden=True, the files being written too."""
        if not os.path.isdir(self.captures):
            return []
        return sorted(n for n in os.listdir(self.captures) if hidden or not n.startswith("."))

    def listing(self):
        """Every file in the folder, those being written too, with its size
        (None for one gone since the folder was read)."""
        def size(name):
            try:
                return os.path.getsize(os.path.join(self.captures, name))
            except FileNotFoundError:
                return None

        return [(n, size(n)) for n in self.shots(hidden=True)]

    def newest(self):
        """The path of the shot saved last. Not the last by name: the second
        shot of a second, "… (2).jpg", sorts before the first."""
        paths = [os.path.join(self.captures, n) for n in self.shots()]
        return max(paths, key=lambda path: os.stat(path).st_mtime_ns)

    def ended_within(self, seconds):
        try:
            self.process.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class ProgramTest(unittest.TestCase):
    def program(self, **kwargs):
        p = Program(**kwargs)
        self.addCleanup(p.close)
        return p.start()

    def test_start_captures_whole_screens_and_stop_stops(self):
        p = self.program(folder_name="截图 工具", env={"LC_ALL": "zh_CN.UTF-8"})
        self.assertEqual(p.shots(), [], "nothing is captured before Start")
        p.type_interval("0.4")
        p.click(START)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 3, timeout=15), p.shots())
        p.click(STOP)
        stopped = shots_after_stop(self, p)
        name = re.compile(r"^\d{4}年\d{1,2}月\d{1,2}日_\d{1,2}时\d{2}分\d{2}秒( \(\d+\))?\.jpg$")
        for shot in stopped:
            self.assertRegex(shot, name)
            self.assertEqual(jpeg_size(os.path.join(p.captures, shot)), screen_size(), shot)

    def test_the_shots_are_the_users_alone(self):
        # Fixed fault: under the usual umask (022) images_cam was made 755 and
        # each shot 644, and every account on the machine could read every
        # picture of the user's screen.
        umask = os.umask(0o022)
        self.addCleanup(os.umask, umask)
        for name, made in {"the folder the program makes": None,
                           "a folder the user made, open to all": 0o755}.items():
            with self.subTest(name):
                p = Program()
                self.addCleanup(p.close)
                if made is not None:
                    os.mkdir(p.captures)
                    os.chmod(p.captures, made)
                p.start()
                p.type_interval("0.5")
                p.click(START)
                self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=15), p.shots())
                p.click(STOP)
                self.assertEqual(stat.S_IMODE(os.stat(p.captures).st_mode), made or 0o700)
                for shot in shots_after_stop(self, p):
                    mode = stat.S_IMODE(os.stat(os.path.join(p.captures, shot)).st_mode)
                    self.assertEqual(mode, 0o600, shot)

    def test_names_follow_the_users_locale(self):
        p = self.program(env={"LC_ALL": "C"})
        p.type_interval("0.5")
        p.click(START)
        shots = wait_for(p.shots, timeout=10)
        p.click(STOP)
        self.assertRegex(shots[0], r"^\d\d-\d\d-\d\d_\d\d_\d\d_\d\d( \(\d+\))?\.jpg$")

    def test_the_toolkits_command_line_options_change_nothing(self):
        # They used to retitle, resize, move and mirror the main window.
        p = Program()
        self.addCleanup(p.close)
        p.start(["-qwindowtitle", "Other", "-qwindowgeometry", "300x200+40+40", "-reverse",
                 "-style", "windows"])
        geometry = xdotool("getwindowgeometry", p.window)
        self.assertIn("Geometry: 915x531", geometry)
        self.assertEqual(xdotool("getwindowname", p.window), "Quenfold  By Tavisk tavisk@quenfold.cn")
        p.type_interval("0.2")
        p.click(START)  # where the design puts it, not mirrored
        self.assertTrue(wait_for(p.shots, timeout=10), "no shot")

    def test_no_library_is_taken_from_the_folder_it_is_started_in(self):
        # The run path left in the built program for the download's install
        # to rewrite was padded with empty entries, which the loader reads as
        # the current folder: a file named like one of its libraries there
        # was loaded (here a junk one, which stopped the program at once).
        p = Program()
        self.addCleanup(p.close)
        for name in ("libjpeg.so.62", "libturbojpeg.so.0", "libQt6Core.so.6"):
            with open(os.path.join(p.root, name), "w") as f:  # the folder it starts in
                f.write("not a library")
        p.start()
        p.type_interval("0.2")
        p.click(START)
        self.assertTrue(wait_for(p.shots, timeout=10), "no shot")

    def test_exit_ends_at_once(self):
        p = self.program()
        p.click(EXIT)
        self.assertTrue(p.ended_within(5.0))
        self.assertEqual(p.process.returncode, 0)  # a sanitized build fails here on a leak

    def test_closing_the_main_window_ends_the_program_with_a_hidden_help_window(self):
        p = self.program()
        p.click(HELP)
        help_window = wait_for(lambda: p.find(HELP_TITLE))
        self.assertTrue(help_window, "the help window did not appear")
        time.sleep(0.3)  # the window must be mapped before it can take a click
        p.click((200, 200), window=help_window)  # a click in the text hides it
        self.assertTrue(wait_for(lambda: p.find(HELP_TITLE) is None, timeout=3))
        subprocess.run([X_CLOSE, p.window], check=True)
        self.assertTrue(p.ended_within(5.0))
        self.assertEqual(p.process.returncode, 0)

    def test_a_file_named_images_cam_ends_in_the_save_failure_message(self):
        p = Program()
        self.addCleanup(p.close)
        with open(p.captures, "w") as f:
            f.write("mine")
        p.start()
        p.click(START)
        self.assertTrue(p.answer_box(), "no message box")
        self.assertTrue(p.ended_within(5.0))
        with open(p.captures) as f:
            self.assertEqual(f.read(), "mine")

    def test_view_images_passes_the_folder_as_one_argument(self):
        tools = tempfile.mkdtemp(prefix="quenfold-opener-")
        self.addCleanup(shutil.rmtree, tools, True)
        log = os.path.join(tools, "args")
        opener = os.path.join(tools, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\0" "$a"; done > "%s"\n' % log)
        os.chmod(opener, 0o755)
        env = {"PATH": tools + os.pathsep + os.environ["PATH"]}
        p = self.program(folder_name="a b;'\"$(touch pwned)`id`", env=env)
        p.click(VIEW)
        self.assertTrue(wait_for(lambda: os.path.exists(log) and os.path.getsize(log) > 0))
        with open(log, "rb") as f:
            args = f.read().split(b"\0")[:-1]
        self.assertEqual(args, [p.captures.encode()])
        self.assertTrue(os.path.isdir(p.captures))
        self.assertFalse(os.path.exists(os.path.join(p.root, "pwned")))
        self.assertIsNone(p.process.poll(), "the program goes on")

    def test_an_opener_that_cannot_start_ends_in_the_run_time_error_report(self):
        p = Program()
        self.addCleanup(p.close)
        p.env["PATH"] = "/nonexistent"
        p.start()
        p.type_interval("0.2")
        p.click(START)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=10), p.shots())
        p.click(VIEW)
        self.assertTrue(wait_for(lambda: p.find("^Quenfold$")), "no run-time error report")
        # Capturing used to go on under the report: then, at 0.2 s a tick,
        # the folder is never still for a second.
        self.assertTrue(wait_for(lambda: quiet(p), timeout=60), "shots were taken under the report")
        self.assertTrue(p.answer_box(), "no run-time error report")
        self.assertTrue(p.ended_within(5.0))
        self.assertNotEqual(p.process.returncode, 0)
        self.assertTrue(os.path.isdir(p.captures), "the folder made before the launch stays")


class XServer:
    """An Xvfb of the test's own, as large as the screen may grow: RandR
    cannot make it larger than it starts."""

    def __init__(self, screen):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-noreset", "-screen", "0",
             screen], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.display)

    def run(self, *command):
        subprocess.run(command, env=self.env, check=True, stdout=subprocess.DEVNULL)

    def close(self):
        self.process.terminate()
        self.process.wait()


class ScreenResizeTest(unittest.TestCase):
    """The screen resized with xrandr while the program takes shots, as when a
    laptop is docked and undocked: the next shots have the new size and show
    the screen as it is, never a part that is gone nor memory nobody drew."""

    BACKGROUND = (0x33, 0x66, 0x99)

    def test_each_shot_has_the_size_of_the_screen_then(self):
        x = XServer("3200x1080x24")
        self.addCleanup(x.close)
        x.run("xsetroot", "-solid", "#336699")
        # Xvfb's one output has the size it started with as its only mode.
        x.run("xrandr", "--newmode", "1920x1080", "148.5", "1920", "2008", "2052", "2200", "1080",
              "1084", "1089", "1125")
        x.run("xrandr", "--newmode", "1280x720", "74.25", "1280", "1390", "1430", "1650", "720",
              "725", "730", "750")
        for mode in ("1920x1080", "1280x720"):
            x.run("xrandr", "--addmode", "screen", mode)
        # The program and xdotool on that server.
        display = mock.patch.dict(os.environ, {"DISPLAY": x.display})
        display.start()
        self.addCleanup(display.stop)
        p = Program()
        self.addCleanup(p.close)
        p.start()
        p.type_interval("0.3")
        p.click(START)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=20), p.shots())
        # The program's window stays at the top left, without a window manager.
        for mode, size in (("1920x1080", (1920, 1080)), ("3200x1080", (3200, 1080)),
                           ("1280x720", (1280, 720)), ("3200x1080", (3200, 1080))):
            with self.subTest(mode):
                x.run("xrandr", "--output", "screen", "--mode", mode)
                before = len(p.shots())
                # A shot taken while the size changed may be of the old one.
                self.assertTrue(wait_for(lambda: len(p.shots()) >= before + 2, timeout=20))
                width, height, at = pixels(p.newest())
                self.assertEqual((width, height), size)
                for point in ((width - 10, height - 10), (width - 10, 10),
                              (width // 2, height - 10)):
                    self.assertTrue(near(at(*point), self.BACKGROUND),
                                    "%s at %s" % (at(*point), point))
        self.assertIsNone(p.process.poll(), "the program goes on")



if __name__ == "__main__":
    unittest.main()
