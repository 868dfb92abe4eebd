"""KWin's own lock screen met by the real program, on a headless KDE Plasma
session (scripts/with-kde.sh --lock-screen runs this file in one, with logind
stood in on a system bus of the session's own). The session is locked through
org.freedesktop.ScreenSaver.Lock, as Plasma's shortcut and idle timeout lock
it, and unlocked through logind's Unlock signal for the session (as
`loginctl unlock-session` does), since nobody types a password into the
greeter here. On both routes the program takes the screen by on KDE (KWin's,
for a program a .desktop file authorizes; the Screenshot portal, for one KWin
refuses): while locked no shot, no request for one, no message; after
unlocking, shots again, of the desktop and not of the lock screen."""

import os
import subprocess
import time
import unittest

from kde_test import PICTURES, KdeSession, setUpModule  # noqa: F401 (skipped as kde_tests are)
from program_test import quiet, wait_for

SCREENSAVER = ("org.freedesktop.ScreenSaver", "/ScreenSaver")
# The stand-in's one session, the one KWin's locker and the program find.
SESSION = "/org/freedesktop/login1/session/c1"

# The routes, each with the request it sends for a shot.
ROUTES = [
    # name, authorized by a .desktop file, interval, request
    ("KWin's ScreenShot2", True, "0.3", "CaptureWorkspace"),
    ("the Screenshot portal", False, "0.5", "Screenshot"),
]


def gdbus(bus, dest, path, method, *args, timeout=30):
    return subprocess.run(["gdbus", "call", "--" + bus, "--dest", dest, "--object-path", path,
                           "--method", method, *args], capture_output=True, text=True,
                          check=True, timeout=timeout).stdout


def locked():
    """What the locker and logind say: (screensaver active, LockedHint)."""
    active = gdbus("session", *SCREENSAVER, "org.freedesktop.ScreenSaver.GetActive")
    hint = gdbus("system", "org.freedesktop.login1", SESSION, "org.freedesktop.DBus.Properties.Get",
                 "org.freedesktop.login1.Session", "LockedHint")
    return ("true" in active, "true" in hint)


def lock():
    # The locker answers once its lock screen is up, or says why not.
    gdbus("session", *SCREENSAVER, "org.freedesktop.ScreenSaver.Lock", timeout=60)


def unlock():
    gdbus("system", "org.freedesktop.login1", SESSION, "org.freedesktop.login1.Session.Unlock")


class LockScreenTest(KdeSession):
    def test_no_shot_while_locked_and_shots_of_the_desktop_after_unlocking(self):
        self.colour()
        for name, authorized, interval, request in ROUTES:
            with self.subTest(name):
                self.check_lock(authorized, interval, request)

    def check_lock(self, authorized, interval, request):
        before = sorted(os.listdir(PICTURES))
        p = self.program(authorized=authorized)
        self.start(p, interval)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=60),
                        "no shots before the lock: %s" % p.shots())

        before_lock = len(p.shots())
        lock()
        try:
            self.assertTrue(wait_for(lambda: locked() == (True, True), timeout=30),
                            "not locked: (active, LockedHint) %s" % (locked(),))
            # A shot under way when the lock came still lands (a portal shot
            # on a loaded machine seconds after its request: the portal writes
            # a PNG, the program reads it). Then, for many ticks, no shot and
            # no request for one.
            # KWin holds a request unanswered while locked, and a program deaf
            # to the lock asked it again after each 5 s wait: the quiet spell
            # outlasts one.
            settled = wait_for(lambda: quiet(p, seconds=3.0), timeout=60)
            self.assertTrue(settled, "shots went on while locked")
            # KDE's locker announces the lock about to come a second before it
            # says it is active, while KWin already fades its lock screen in:
            # heard from then on, no tick takes the lock screen. Only a shot
            # asked for before the announcement may show it.
            for name in settled[0][before_lock + 1:]:
                self.assert_shows(p, name)
            asked = self.calls[request]
            time.sleep(8.0)
            self.assertEqual(p.shots(), settled[0], "a shot while locked")
            self.assertEqual(self.calls[request], asked, "%s asked for while locked" % request)
            self.assertIsNone(p.process.poll(), "the program ended")
            self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        finally:
            # The next case starts unlocked, whatever this one found.
            unlock()
        self.assertTrue(wait_for(lambda: locked() == (False, False), timeout=30),
                        "not unlocked: (active, LockedHint) %s" % (locked(),))
        locked_shots = len(settled[0])
        self.assertTrue(wait_for(lambda: len(p.shots()) >= locked_shots + 3, timeout=60),
                        "no shots after unlocking: %s" % p.shots())
        for name in self.stop(p)[locked_shots:]:
            self.assert_shows(p, name)
        self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        self.assertEqual(sorted(os.listdir(PICTURES)), before, "the portal's files were left")
        if authorized:
            self.remove_from_menu(p)  # by the script in the folder that closing removes
        p.close()  # the next case's windows alone on the screen


if __name__ == "__main__":
    unittest.main()
