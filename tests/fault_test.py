"""Faults and bad input met by the real Linux program on the test's X server:
a capture folder that goes read-only, a full disk, a clipboard taken back by
another X client, a clock set back, and hostile texts in both fields. Each
ends the designed way, and no earlier shot is lost or left half written."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from program_test import (EXIT, PROGRAM, START, STOP, TEXT1, VIEW, Program, jpeg_size, screen_size,
                          wait_for, xdotool)

TAKER = os.environ.get("QUENFOLD_X_CLIPBOARD_TAKER", "../build/test/tests/x_clipboard_taker")
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
TEXT2 = (100, 73)


def can_mount():
    """Whether this process may mount a tmpfs (root, and a sandbox that allows it)."""
    where = tempfile.mkdtemp(prefix="quenfold-mount-")
    try:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", where],
                          capture_output=True).returncode != 0:
            return False
        subprocess.run(["umount", where], check=True)
        return True
    finally:
        os.rmdir(where)


MOUNT_OK = can_mount()
NO_MOUNT = "mounting a tmpfs needs root in a sandbox that allows mount"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class MountedProgram(Program):
    """A copy of the program in a folder that is a tmpfs of its own, so that the
    test can fill it or make it read-only, even for root."""

    def __init__(self, free_bytes, env=None):
        self.free_bytes = free_bytes
        super().__init__(env=env)

    def prepare_folder(self):
        size = os.path.getsize(PROGRAM) + self.free_bytes
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", self.folder],
                       check=True)

    def remount_read_only(self):
        # A remount waits out a shot being written (the mount is busy meanwhile).
        return wait_for(lambda: subprocess.run(
            ["mount", "-o", "remount,ro", self.folder], capture_output=True).returncode == 0,
            timeout=30, step=0.01)

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        subprocess.run(["umount", "-l", self.folder], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)


class ShotLedger:
    """Every shot as first seen: a shot takes its name only once complete, so
    what is seen then must stay exactly so. `partial` tells by its name what is
    still being written (Linux: unnamed, or a hidden name where the filesystem
    has no unnamed files; Windows: a folder ending in ".part")."""

    def __init__(self, program, partial=lambda name: name.startswith(".")):
        self.program = program
        self.partial = partial
        self.seen = {}

    def update(self):
        for name in self.program.shots(hidden=True):
            if name not in self.seen and not self.partial(name):
                try:
                    self.seen[name] = digest(os.path.join(self.program.captures, name))
                except FileNotFoundError:
                    pass
        return len(self.seen)

    def check_intact(self, test):
        names = self.program.shots(hidden=True)
        for name, before in self.seen.items():
            test.assertIn(name, names, "a shot was lost")
            test.assertEqual(digest(os.path.join(self.program.captures, name)), before,
                             "a shot was replaced: " + name)
        for name in names:
            test.assertFalse(self.partial(name), "a partial file was left: " + name)
            test.assertIsNotNone(jpeg_size(os.path.join(self.program.captures, name)),
                                 "not a whole JPEG: " + name)


def answer_message_box(test, program):
    test.assertTrue(program.answer_box(), "no save failure message")
    test.assertTrue(program.ended_within(10.0), "the program did not end after the message")
    test.assertEqual(program.process.returncode, 0)


class SaveFaultTest(unittest.TestCase):
    """A save that cannot be written: the save failure message, then the end."""

    def capture_until_fault(self, free_bytes, fault):
        p = MountedProgram(free_bytes)
        self.addCleanup(p.close)
        p.start()
        ledger = ShotLedger(p)
        p.type_interval("0.2")
        p.click(START)
        # A full disk may come before the third shot.
        self.assertTrue(wait_for(lambda: ledger.update() >= 3 or p.find("^Quenfold$"),
                                 timeout=30), "no shots")
        fault(p)
        box_or_end = wait_for(lambda: (ledger.update() and False) or p.find("^Quenfold$"),
                              timeout=60, step=0.02)
        self.assertTrue(box_or_end, "no save failure message")
        answer_message_box(self, p)
        ledger.check_intact(self)
        self.assertEqual(sorted(os.listdir(p.folder)), ["Quenfold", "images_cam"],
                         "something was written outside images_cam")
        return ledger

    @unittest.skipUnless(MOUNT_OK, NO_MOUNT)
    def test_a_folder_made_read_only_while_capturing(self):
        self.capture_until_fault(64 << 20, lambda p: self.assertTrue(p.remount_read_only()))

    @unittest.skipUnless(MOUNT_OK, NO_MOUNT)
    def test_a_full_disk(self):
        # Room for a few shots of the test's screen, which compress well.
        ledger = self.capture_until_fault(1 << 20, lambda p: None)
        self.assertGreaterEqual(len(ledger.seen), 1)


class ClipboardTaker:
    """The x_clipboard_taker tool, its lines collected as they come."""

    def __init__(self, test):
        self.process = subprocess.Popen([TAKER], stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        test.assertTrue(wait_for(lambda: "ready" in self.lines), "the taker did not start")

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class ClipboardTakenBackTest(unittest.TestCase):
    """Fault: the shot was read back from the clipboard, so another program
    that took the clipboard right after each shot, offering only text, left
    nothing to save, and the program ended with the save-failure message.
    Each shot is the screen the tick took, whatever the clipboard holds."""

    def test_every_shot_is_the_screen_the_tick_took(self):
        p = Program()
        self.addCleanup(p.close)
        p.start()
        taker = ClipboardTaker(self)
        # Shots close together, so that the taker often wins the clipboard
        # before the tick is over.
        p.type_interval("0.05")
        p.click(START)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 30 and taker.lines.count("took") >= 30,
                                 timeout=60),
                        "%s %s" % (taker.lines, p.shots()))
        self.assertIsNone(p.process.poll(), "the program ended")
        self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        p.click(STOP)
        for shot in p.shots():
            self.assertEqual(jpeg_size(os.path.join(p.captures, shot)), screen_size(), shot)


NO_FAKETIME = "libfaketime is not installed (apt-get install faketime)"
SHM = "/dev/shm"


def faketime_leftovers():
    """The shared clocks libfaketime keeps in /dev/shm under a process's id. It
    removes one only when that process exits normally, so a program the test
    killed leaves its own behind."""
    try:
        return {n for n in os.listdir(SHM) if n.startswith(("faketime_shm_", "sem.faketime_sem_"))}
    except FileNotFoundError:
        return set()


def remove_faketime_leftovers(before):
    for name in faketime_leftovers() - before:
        pid = name.rsplit("_", 1)[-1]
        if not (pid.isdigit() and os.path.exists("/proc/" + pid)):
            try:
                os.remove(os.path.join(SHM, name))
            except FileNotFoundError:
                pass


FAKETIME_BEFORE = set()


def setUpModule():
    FAKETIME_BEFORE.update(faketime_leftovers())


def tearDownModule():
    remove_faketime_leftovers(FAKETIME_BEFORE)


def stopped_clock_env(clock_file):
    """The environment for a program whose clock reads the time in `clock_file`
    (stopped there, read afresh each time) and whose names use the C locale."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {
        "LC_ALL": "C", "LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": clock_file,
        "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        # libfaketime comes before the sanitizer's runtime in the load order.
        "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}


@unittest.skipUnless(os.path.exists(FAKETIME), NO_FAKETIME)
class ClockSetBackTest(unittest.TestCase):
    """The system clock cannot be set back for one process only, so libfaketime
    gives the program a clock the test sets; it is stopped, so shots taken at
    the same reading collide by name for certain."""

    def test_no_earlier_shot_is_replaced(self):
        clock = tempfile.NamedTemporaryFile("w", prefix="quenfold-clock-", delete=False)
        clock.close()
        self.addCleanup(os.unlink, clock.name)

        def set_clock(text):
            with open(clock.name + ".new", "w") as f:
                f.write(text + "\n")
            os.replace(clock.name + ".new", clock.name)

        set_clock("2026-03-01 10:00:00")
        p = Program(env=stopped_clock_env(clock.name))
        self.addCleanup(p.close)
        p.start()
        ledger = ShotLedger(p)
        p.type_interval("0.3")
        p.click(START)
        at = lambda hour: [s for s in p.shots() if s.startswith("03-01-26_%s_00_00" % hour)]
        self.assertTrue(wait_for(lambda: ledger.update() and len(at("10")) >= 3, timeout=30))
        set_clock("2026-03-01 11:00:00")
        self.assertTrue(wait_for(lambda: ledger.update() and len(at("11")) >= 2, timeout=30))
        first_count = len(at("10"))
        set_clock("2026-03-01 10:00:00")  # an hour back
        self.assertTrue(wait_for(lambda: ledger.update() and len(at("10")) >= first_count + 3,
                                 timeout=30))
        p.click(STOP)
        time.sleep(0.5)
        ledger.update()
        ledger.check_intact(self)
        self.assertIsNone(p.process.poll())


class OutsideFilesTest(unittest.TestCase):
    """Nothing outside images_cam is written or replaced."""

    def opener(self):
        """An xdg-open of the test's own that records its arguments."""
        tools = tempfile.mkdtemp(prefix="quenfold-opener-")
        self.addCleanup(shutil.rmtree, tools, True)
        log = os.path.join(tools, "args")
        with open(os.path.join(tools, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\0" "$a"; done > "%s"\n' % log)
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        return {"PATH": tools + os.pathsep + os.environ["PATH"]}, log

    def test_view_images_with_hostile_folder_names(self):
        names = ["-rf", "--help", " lead and trail ", "a\"b'c", "x;touch pwned;",
                 "$(touch pwned)", "`touch pwned`", "a|b&c>d", "\\n*?[]",
                 # Bytes that are not UTF-8 reach the opener unchanged.
                 "bad\udcff\udcfeutf8"]
        for name in names:
            with self.subTest(name=name):
                env, log = self.opener()
                p = Program(folder_name=name, env=env)
                self.addCleanup(p.close)
                p.start()
                p.click(VIEW)
                self.assertTrue(wait_for(lambda: os.path.exists(log) and os.path.getsize(log) > 0))
                with open(log, "rb") as f:
                    self.assertEqual(f.read().split(b"\0")[:-1], [os.fsencode(p.captures)])
                self.assertEqual(sorted(os.listdir(p.root)), [name])
                self.assertEqual(sorted(os.listdir(p.folder)), ["Quenfold", "images_cam"])
                self.assertIsNone(p.process.poll(), "the program ended")
                p.close()

    @unittest.skipUnless(os.path.exists(FAKETIME), NO_FAKETIME)
    def test_links_in_images_cam_are_never_written_through(self):
        clock = os.path.join(tempfile.mkdtemp(prefix="quenfold-clock-"), "clock")
        self.addCleanup(shutil.rmtree, os.path.dirname(clock), True)
        with open(clock, "w") as f:
            f.write("2026-03-01 10:00:00\n")
        p = Program(env=stopped_clock_env(clock))
        self.addCleanup(p.close)
        outside = os.path.join(p.root, "outside.txt")
        with open(outside, "w") as f:
            f.write("mine")
        missing = os.path.join(p.root, "made-through-a-link")
        os.makedirs(p.captures)
        # The names the next shots would take: a link to a file outside, and a
        # link to a file that does not exist yet.
        os.symlink(outside, os.path.join(p.captures, "03-01-26_10_00_00.jpg"))
        os.symlink(missing, os.path.join(p.captures, "03-01-26_10_00_00 (2).jpg"))
        p.start()
        p.type_interval("0.3")
        p.click(START)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 5, timeout=30), p.shots())
        p.click(STOP)
        with open(outside) as f:
            self.assertEqual(f.read(), "mine")
        self.assertFalse(os.path.lexists(missing))
        for link in ("03-01-26_10_00_00.jpg", "03-01-26_10_00_00 (2).jpg"):
            self.assertTrue(os.path.islink(os.path.join(p.captures, link)))


class HostileFieldTextTest(unittest.TestCase):
    """Texts pasted into both fields get the designed answer without a
    message: the interval field's number decides the interval, the quality
    field's the JPEG quality (80 when it is not from 1 to 100)."""

    MEGABYTE = 1 << 20
    cases = [
        # interval text, quality text, interval field after Start, quality;
        # no quality where the first shot would come after 65 s.
        ("1e308", "1e308", "1e308", 1),
        ("-0", "-0", "3", 80),
        ("nan", "nan", "3", 80),
        ("\uff12", "\uff15\uff10", "3", 80),          # full-width 2 and 50
        ("\x1b[2J\x01\x7f", "\x07\x08", "3", 80),    # control characters
        # A megabyte in each field; the answers differ from those for an empty
        # field, so they also show that the whole text arrived.
        ("1", "1" + "x" * MEGABYTE, "1", 1),
        ("7" * MEGABYTE, "80", "65", None),
    ]

    def paste(self, p, field, text):
        """Pastes `text` over the field's text. xclip serves one paste and
        ends, so once it has ended the program holds the text, however busy
        a megabyte keeps it; a paste that came before xclip owned the
        clipboard is done again."""
        xclip = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet", "-loops", "1"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        xclip.stdin.write(text.encode())
        xclip.stdin.close()
        for _ in range(6):
            p.click(field)
            xdotool("key", "ctrl+a", "BackSpace", "ctrl+v")
            try:
                xclip.wait(timeout=10)
                return
            except subprocess.TimeoutExpired:
                pass
        xclip.kill()
        xclip.wait()
        self.fail("the program did not paste")

    def field_text(self, p, field):
        """The field's text, copied through the clipboard. The keys reach the
        program some time after xdotool returns (seconds, with a megabyte in
        the field), and a shot may take the clipboard back meanwhile: then
        copy again."""
        nothing = "quenfold: nothing copied yet"

        def read():
            out = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"],
                                 capture_output=True, timeout=60)
            if out.returncode != 0:
                return "shot"  # a shot took the clipboard: copy again
            text = out.stdout.decode("utf-8", "replace")
            return None if text == nothing else text

        for _ in range(5):
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=nothing.encode(),
                           check=True)
            p.click(field)
            xdotool("key", "ctrl+a", "ctrl+c")
            text = wait_for(read, timeout=30, step=0.2)
            if text not in (None, "shot"):
                return text
        return None

    def test_designed_answers(self):
        if not shutil.which("identify"):
            self.skipTest("ImageMagick's identify reads the JPEG quality")
        p = Program()
        self.addCleanup(p.close)
        p.start()
        for interval, quality, field_after, expected_quality in self.cases:
            with self.subTest(interval=interval[:12], quality=quality[:12]):
                p.click(STOP)
                shutil.rmtree(p.captures, ignore_errors=True)
                self.paste(p, TEXT1, interval)
                self.paste(p, TEXT2, quality)
                p.click(START)
                self.assertEqual(self.field_text(p, TEXT1), field_after)
                if expected_quality is not None:
                    shot = wait_for(p.shots, timeout=30)
                    self.assertTrue(shot, "no shot")
                    path = os.path.join(p.captures, shot[0])
                    estimated = subprocess.run(["identify", "-format", "%Q", path],
                                               capture_output=True, text=True).stdout
                    self.assertEqual(estimated, str(expected_quality))
                self.assertIsNone(p.process.poll(), "the program ended")
                self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        # A sanitized build checks for leaks as it ends, and fails the exit status.
        p.click(EXIT)
        self.assertTrue(p.ended_within(30))
        self.assertEqual(p.process.returncode, 0, "a leak or a sanitizer report at the end")


if __name__ == "__main__":
    unittest.main()
