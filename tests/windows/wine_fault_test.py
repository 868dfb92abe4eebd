"""Faults met by the Windows program under Wine, made from the host side while
windows_fault_driver.exe drives the program: a capture folder that goes
read-only, a full disk, a clock set back an hour, hostile folder names
handed to the file browser, and system libraries planted beside the program.
Each ends the designed way, and no earlier shot is lost, replaced or left half
written.

Run by scripts/test-windows.sh, which sets WINEPREFIX and the rest of Wine's
environment, QUENFOLD_WINE (the wine command) and QUENFOLD_WIN_BUILD (the build
to run), and keeps the Wine server up. Prints one "ok - ..." or "not ok - ..."
line per check."""

import functools
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import fault_test  # noqa: E402
from fault_test import (MOUNT_OK, NO_MOUNT, faketime_leftovers,  # noqa: E402
                        remove_faketime_leftovers)
from program_test import jpeg_size, wait_for  # noqa: E402

WINE = os.environ.get("QUENFOLD_WINE", "/usr/lib/wine/wine64").split()
BUILD = os.path.abspath(os.environ.get("QUENFOLD_WIN_BUILD", "build/windows-x86_64"))
PREFIX = os.environ.get("WINEPREFIX", "")
DRIVE_C = os.path.join(PREFIX, "drive_c")
WORK = os.path.join(DRIVE_C, "quenfold faults")
# The preload library of Wine's own bitness.
FAKETIME = "/usr/lib/%s-linux-gnu/faketime/libfaketime.so.1" % (
    "i386" if os.environ.get("WINEARCH") == "win32" else "x86_64")
SAVE_FAILED = "box: Quenfold | 保存图像失败/权限问题0"

FAKETIME_BEFORE = set()


def setUpModule():
    FAKETIME_BEFORE.update(faketime_leftovers())


def tearDownModule():
    remove_faketime_leftovers(FAKETIME_BEFORE)


def windows_path(unix_path):
    """The Windows name of a host path: C: for the prefix's drive_c, else Z:."""
    unix_path = os.path.abspath(unix_path)
    if unix_path.startswith(DRIVE_C + os.sep):
        return "C:\\" + os.path.relpath(unix_path, DRIVE_C).replace("/", "\\")
    return "Z:" + unix_path.replace("/", "\\")


PROGRAM = os.path.join(BUILD, "Quenfold.exe")
DRIVER = windows_path(os.path.join(BUILD, "tests", "windows_fault_driver.exe"))


class Session:
    """windows_fault_driver.exe running one session with a copy of the program in
    `folder` (a host path under the prefix's drive_c)."""

    def __init__(self, folder, *args, env=None):
        self.folder = folder
        self.captures = os.path.join(folder, "images_cam")
        self.log = tempfile.NamedTemporaryFile("w+", prefix="quenfold-driver-", delete=False)
        # Output into a file: Wine's own services inherit it and outlive the driver.
        self.process = subprocess.Popen(
            [*WINE, DRIVER, args[0], windows_path(PROGRAM), windows_path(folder), *args[1:]],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env={**os.environ, **(env or {})})

    def lines(self):
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n") for line in f]

    def finish(self, timeout=240):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        lines = self.lines()
        os.unlink(self.log.name)
        return lines

    def shots(self, hidden=True):  # pylint: disable=unused-argument
        """Every entry in images_cam, the hidden folders of shots being written
        ("….part") included."""
        try:
            return sorted(os.listdir(self.captures))
        except FileNotFoundError:
            return []


def shot_ledger(session):
    """Every shot as first seen, to be found intact at the end; a shot is
    written in a hidden folder "<name>.part" (or "<name>.<n>.part") and moved
    out once complete."""
    return fault_test.ShotLedger(session, partial=lambda name: name.endswith(".part"))


class WorkFolder:
    """A folder of its own under the prefix's drive_c, optionally a tmpfs that the
    test can fill or make read-only (even for root)."""

    def __init__(self, test, name, size=None):
        self.path = os.path.join(WORK, name)
        self.mounted = size is not None
        shutil.rmtree(self.path, ignore_errors=True)
        os.makedirs(self.path)
        if self.mounted:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", self.path],
                           check=True)
        test.addCleanup(self.remove)

    def remount_read_only(self):
        # A remount waits out a shot being written (the mount is busy meanwhile).
        return wait_for(lambda: subprocess.run(
            ["mount", "-o", "remount,ro", self.path], capture_output=True).returncode == 0,
            timeout=30, step=0.01)

    def remove(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path], capture_output=True)
        shutil.rmtree(self.path, ignore_errors=True)


class SaveFaultTest(unittest.TestCase):
    """A save that cannot be written: the save failure message, then the end."""

    def capture_until_fault(self, name, free_bytes, fault):
        folder = WorkFolder(self, name, os.path.getsize(PROGRAM) + free_bytes)
        session = Session(folder.path, "capture", "0.2", "C:\\never")
        ledger = shot_ledger(session)
        # A full disk may come before the third shot.
        self.assertTrue(wait_for(lambda: ledger.update() >= 3 or session.process.poll() is not None,
                                 timeout=60), "no shots")
        fault(folder)
        wait_for(lambda: (ledger.update() and False) or session.process.poll() is not None,
                 timeout=120, step=0.02)
        lines = session.finish()
        self.assertIn(SAVE_FAILED, lines)
        self.assertIn("ended 0", lines, "the program did not end after the message")
        ledger.check_intact(self)
        print("# %s: %d shots kept" % (name, len(ledger.seen)), flush=True)
        self.assertEqual(sorted(os.listdir(folder.path)), ["Quenfold.exe", "images_cam"],
                         "something was written outside images_cam")
        return ledger

    @unittest.skipUnless(MOUNT_OK, NO_MOUNT)
    def test_a_folder_made_read_only_while_capturing(self):
        self.capture_until_fault("read-only", 64 << 20,
                                 lambda folder: self.assertTrue(folder.remount_read_only()))

    @unittest.skipUnless(MOUNT_OK, NO_MOUNT)
    def test_a_full_disk(self):
        # Room for a few shots of the test's screen.
        ledger = self.capture_until_fault("full", 1 << 20, lambda folder: None)
        self.assertGreaterEqual(len(ledger.seen), 1)


@functools.lru_cache(maxsize=None)
def faketime_reaches_wine():
    """Whether a program under this Wine reads the clock libfaketime gives it.
    Wine's own library calls the C library for the time, and libfaketime
    (0.9.10, Debian 12) wraps only the calls of the old 32-bit time: a 32-bit
    Wine built with 64-bit time (__clock_gettime64) reads the real clock."""
    with tempfile.TemporaryFile() as out:
        # Output into a file: Wine's own services inherit it and outlive cmd.
        subprocess.run([*WINE, "cmd", "/c", "echo %DATE%"], stdout=out,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120,
                       env={**os.environ, "LD_PRELOAD": FAKETIME,
                            "FAKETIME": "@2001-02-03 04:05:06", "NO_FAKE_STAT": "1"})
        out.seek(0)
        return b"2001" in out.read()


@unittest.skipUnless(os.path.exists(FAKETIME), "libfaketime is not installed")
class ClockSetBackTest(unittest.TestCase):
    """The system clock cannot be set back for one process only, so libfaketime
    gives the driver, and the program it starts, a stopped clock that the test
    sets (the Wine server keeps the real one); shots taken at the same reading
    collide by name for certain."""

    def setUp(self):
        if not faketime_reaches_wine():
            self.skipTest("libfaketime does not reach this Wine's clock")
        self.clock = os.path.join(WORK, "clock.txt")
        self.stop_file = os.path.join(WORK, "clock-stop")
        self.addCleanup(self.remove_stop_file)
        self.addCleanup(os.unlink, self.clock)
        self.set_clock("2026-03-01 10:00:00")

    def set_clock(self, text):
        with open(self.clock + ".new", "w") as f:
            f.write(text + "\n")
        os.replace(self.clock + ".new", self.clock)

    def remove_stop_file(self):
        if os.path.exists(self.stop_file):
            os.unlink(self.stop_file)

    def start(self, folder):
        self.remove_stop_file()
        return Session(folder.path, "capture", "0.3", windows_path(self.stop_file), env={
            "LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": os.path.abspath(self.clock),
            "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            # File times stay true: Wine reads its prefix's to decide whether to update it.
            "NO_FAKE_STAT": "1"})

    def stop(self, session):
        open(self.stop_file, "w").close()
        lines = session.finish()
        self.assertEqual(lines[-2:], ["stopped", "ended 0"], lines)

    def test_no_earlier_shot_is_replaced(self):
        folder = WorkFolder(self, "clock")
        session = self.start(folder)
        ledger = shot_ledger(session)
        at = lambda hour: [s for s in session.shots() if "_%s_00_00" % hour in s]
        self.assertTrue(wait_for(lambda: ledger.update() and len(at("10")) >= 3, timeout=60),
                        session.shots())
        self.set_clock("2026-03-01 11:00:00")
        self.assertTrue(wait_for(lambda: ledger.update() and len(at("11")) >= 2, timeout=30))
        first_count = len(at("10"))
        self.set_clock("2026-03-01 10:00:00")  # an hour back
        self.assertTrue(wait_for(lambda: ledger.update() and len(at("10")) >= first_count + 3,
                                 timeout=30))
        self.stop(session)
        ledger.update()
        ledger.check_intact(self)
        self.assertGreaterEqual(len(ledger.seen), 8)

    def test_links_in_images_cam_are_never_written_through(self):
        """Links planted under the names the next shots will take, one to a file
        outside images_cam and one to nothing: no target is written or made."""
        folder = WorkFolder(self, "links")
        session = self.start(folder)
        self.assertTrue(wait_for(session.shots, timeout=60), "no shot")
        self.stop(session)
        first = session.shots()[0]  # the name the stopped clock gives
        shutil.rmtree(session.captures)
        os.mkdir(session.captures)
        outside = os.path.join(folder.path, "..", "links-outside.txt")
        missing = os.path.join(folder.path, "..", "links-missing.txt")
        with open(outside, "w") as f:
            f.write("mine")
        self.addCleanup(os.unlink, outside)
        taken = [first, first[:-len(".jpg")] + " (2).jpg"]
        os.symlink(os.path.abspath(outside), os.path.join(session.captures, taken[0]))
        os.symlink(os.path.abspath(missing), os.path.join(session.captures, taken[1]))
        session = self.start(folder)
        self.assertTrue(wait_for(lambda: len(session.shots()) >= 5, timeout=60), session.shots())
        self.stop(session)
        with open(outside) as f:
            self.assertEqual(f.read(), "mine")
        self.assertFalse(os.path.lexists(missing))
        # A link to a file is a file that exists; a link to nothing may count as
        # a free name, and a shot then takes its place: the link is replaced,
        # never followed.
        self.assertTrue(os.path.islink(os.path.join(session.captures, taken[0])))
        dangling = os.path.join(session.captures, taken[1])
        self.assertTrue(os.path.islink(dangling) or jpeg_size(dangling), taken[1])
        self.assertEqual(sorted(os.listdir(folder.path)), ["Quenfold.exe", "images_cam"])


class PlantedLibraryTest(unittest.TestCase):
    """A user runs the program from a folder that holds anything, a Downloads
    folder: a gdiplus.dll or shlwapi.dll there must never run inside the
    program. WINEDLLOVERRIDES makes Wine prefer a native library for those
    names and search for it as Windows does, the program's folder first."""

    LIBRARIES = ["gdiplus.dll", "shlwapi.dll"]

    def test_libraries_beside_the_program_never_run_inside_it(self):
        folder = WorkFolder(self, "planted")
        planted = os.path.join(BUILD, "tests", "planted_library.dll")
        for name in self.LIBRARIES:
            shutil.copy(planted, os.path.join(folder.path, name))
        stop_file = os.path.join(folder.path, "..", "planted-stop")
        if os.path.exists(stop_file):
            os.unlink(stop_file)
        self.addCleanup(lambda: os.path.exists(stop_file) and os.unlink(stop_file))
        session = Session(folder.path, "capture", "0.2", windows_path(stop_file),
                          env={"WINEDLLOVERRIDES": "gdiplus,shlwapi=n,b"})
        ledger = shot_ledger(session)
        wait_for(lambda: ledger.update() >= 3 or session.process.poll() is not None
                 or any("box: " in line for line in session.lines()), timeout=60)
        open(stop_file, "w").close()
        lines = session.finish()
        loaded = sorted(n[:-len(".loaded")] for n in os.listdir(folder.path)
                        if n.endswith(".loaded"))
        self.assertEqual(loaded, [], "a library planted beside the program ran inside it; "
                         "the driver saw: %s" % " / ".join(lines))
        self.assertEqual(lines[-2:], ["stopped", "ended 0"], lines)
        ledger.update()
        ledger.check_intact(self)
        self.assertGreaterEqual(len(ledger.seen), 3)


class ViewImagesTest(unittest.TestCase):
    """View images hands the file browser the capture folder as one argument,
    whatever the folder's name holds. A stub of ours stands in for
    C:\\windows\\explorer.exe and writes down the arguments it got."""

    NAMES = [
        "a b",
        " leading blank",
        "-rf",
        "a&calc&b ^x^",
        "%PATH% !x!",
        "a;b,c=d",
        "$(touch pwned) `id`",
        "it's (x) [y] {z}",
        "图像 目录 #@~+",
    ]

    def setUp(self):
        windows = os.path.join(DRIVE_C, "windows")
        self.browser = os.path.join(windows, "explorer.exe")
        self.args = os.path.join(windows, "explorer-args.txt")
        kept = self.browser + ".quenfold-kept"
        shutil.copy2(self.browser, kept)
        self.addCleanup(os.replace, kept, self.browser)
        shutil.copy(os.path.join(BUILD, "tests", "windows_explorer_stub.exe"), self.browser)

    def test_one_argument_whatever_the_name(self):
        for name in self.NAMES:
            with self.subTest(name=name):
                if os.path.exists(self.args):
                    os.unlink(self.args)
                folder = WorkFolder(self, os.path.join("view", name))
                session = Session(folder.path, "view", windows_path(self.args))
                lines = session.finish()
                self.assertEqual(lines[-2:], ["opened", "ended 0"], lines)
                with open(self.args, encoding="utf-8") as f:
                    args = f.read().split("\n")[:-1]
                self.assertEqual(args[1:], [windows_path(os.path.join(folder.path, "images_cam"))])
                self.assertEqual(sorted(os.listdir(folder.path)), ["Quenfold.exe", "images_cam"])
                self.assertEqual(os.listdir(os.path.join(folder.path, "images_cam")), [])


class CheckLines(unittest.TextTestResult):
    """Results as the "ok - ..." / "not ok - ..." lines that scripts/test-windows.sh counts."""

    def name(self, test):
        return test.id().split(".", 1)[-1]

    def addSuccess(self, test):
        print("ok - " + self.name(test), flush=True)

    def report(self, test, err, prefix=""):
        text = self._exc_info_to_string(err, test)
        print("not ok - %s%s: %s" % (prefix, self.name(test), text.strip().splitlines()[-1]),
              flush=True)
        for line in text.splitlines():
            print("# " + line)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.report(test, err)

    def addError(self, test, err):
        super().addError(test, err)
        self.report(test, err)

    def addSkip(self, test, reason):
        print("# skipped %s: %s" % (self.name(test), reason), flush=True)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            print("ok - " + self.name(subtest), flush=True)
        else:
            self.report(subtest, err)


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    loader = unittest.defaultTestLoader
    module = sys.modules[__name__]
    suite = (loader.loadTestsFromNames(sys.argv[1:], module) if len(sys.argv) > 1
             else loader.loadTestsFromModule(module))
    result = CheckLines(open(os.devnull, "w"), False, 0)
    started = time.monotonic()
    suite.run(result)
    print("# %d run in %.0f s" % (result.testsRun, time.monotonic() - started))
    sys.exit(0 if result.wasSuccessful() else 1)
