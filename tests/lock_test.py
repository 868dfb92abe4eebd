"""A locked session met by the real Linux program on the test's X server.

The desktops announce the lock on D-Bus: logind's LockedHint of the session on
the system bus, and each desktop's screensaver interface on the session bus.
Here python-dbusmock stands in for them on buses of the test's own (the real
logind cannot be run for a test): while the session is locked each
tick passes without a shot and without a message, after unlocking the shots
go on, and a bus or a service that goes away mid-run ends neither the program
nor its shots."""

import json
import os
import subprocess
import sys
import time
import unittest

import dbus
from dbusmock import MOCK_IFACE

from program_test import START, Program, quiet, wait_for

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools",
                       "screensaver_standin.py")
LOGIN1 = "org.freedesktop.login1"
SESSION = "org.freedesktop.login1.Session"
# logind escapes a session's id in its path; the program must follow the path
# logind names for its own session, never build one.
OWN_SESSION = "/org/freedesktop/login1/session/_37"
OTHER_SESSION = "/org/freedesktop/login1/session/_38"

# The screensaver interfaces: the service (named as its interface), the object
# that answers GetActive, and the one whose ActiveChanged the desktop sends
# (KDE Plasma's locker serves the interface at /ScreenSaver too).
SCREENSAVERS = [
    ("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "/org/gnome/ScreenSaver"),
    ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "/ScreenSaver"),
    ("org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "/org/xfce/ScreenSaver"),
    ("org.mate.ScreenSaver", "/org/mate/ScreenSaver", "/org/mate/ScreenSaver"),
    ("org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "/org/cinnamon/ScreenSaver"),
]


class Bus:
    """A D-Bus daemon of the test's own, started here rather than through
    dbusmock, whose call for it is gone from newer releases (Debian testing's)."""

    def __init__(self, test):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                       stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.address = self.daemon.stdout.readline().strip()
        self.connection = dbus.bus.BusConnection(self.address)

    def stop(self):
        if self.daemon:
            self.daemon.terminate()
            self.daemon.wait()
            self.daemon.stdout.close()
            self.daemon = None


class Announcer:
    """One stand-in service, with how the desktop flips its word."""

    def __init__(self, test, bus, argv, name, path, env):
        self.bus = bus
        self.name = name
        self.process = subprocess.Popen([sys.executable, "-m", "dbusmock", *argv], env=env,
                                        stdout=subprocess.DEVNULL)
        test.addCleanup(self.stop)

        def ready():
            if not bus.connection.name_has_owner(name):
                return False
            try:
                bus.connection.get_object(name, path).Introspect(
                    dbus_interface="org.freedesktop.DBus.Introspectable")
                return True
            except dbus.exceptions.DBusException:
                return False

        test.assertTrue(wait_for(ready, timeout=30), "the stand-in for %s did not start" % name)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class Logind(Announcer):
    def __init__(self, test, buses):
        super().__init__(test, buses.system, ["--template", "logind"], LOGIN1,
                         "/org/freedesktop/login1", buses.env)
        manager = self.bus.connection.get_object(LOGIN1, "/org/freedesktop/login1")
        set_hint = ("SetLockedHint", "b", "",
                    'self.UpdateProperties("", {"LockedHint": args[0]})')
        for path in (OWN_SESSION, OTHER_SESSION):
            manager.AddObject(path, SESSION, dbus.Dictionary({"LockedHint": False}, signature="sv"),
                              [set_hint], dbus_interface=MOCK_IFACE)
        # The real logind's "auto" is the caller's own session.
        manager.AddMethod("org.freedesktop.login1.Manager", "GetSession", "s", "o",
                          'ret = "%s" if args[0] == "auto" else "%s"'
                          % (OWN_SESSION, OTHER_SESSION), dbus_interface=MOCK_IFACE)

    def lock(self, on, path=OWN_SESSION):
        self.bus.connection.get_object(LOGIN1, path).SetLockedHint(on, dbus_interface=SESSION)
        return self


class ScreenSaver(Announcer):
    def __init__(self, test, buses, name, path, signal_path, active=False):
        env = dict(buses.env, QUENFOLD_SCREENSAVER=name, QUENFOLD_SCREENSAVER_PATH=path,
                   QUENFOLD_SCREENSAVER_SIGNAL_PATH=signal_path)
        super().__init__(test, buses.session, ["--template", STANDIN, "--parameters",
                                               json.dumps({"active": active})], name, path, env)
        self.main = self.bus.connection.get_object(name, path)

    def lock(self, on):
        self.main.StandInSetActive(on, dbus_interface=self.name)
        return self

    def about_to_lock(self):
        self.main.StandInAboutToLock(dbus_interface=self.name)


class Buses:
    def __init__(self, test):
        self.system = Bus(test)
        self.session = Bus(test)
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.system.address,
                        DBUS_SESSION_BUS_ADDRESS=self.session.address)


class LockTest(unittest.TestCase):
    def setUp(self):
        self.buses = Buses(self)

    def logind(self):
        return Logind(self, self.buses)

    def screensaver(self, row, active=False):
        return ScreenSaver(self, self.buses, *row, active=active)

    def program(self):
        p = Program(env={"DBUS_SYSTEM_BUS_ADDRESS": self.buses.system.address,
                         "DBUS_SESSION_BUS_ADDRESS": self.buses.session.address})
        self.addCleanup(p.close)
        p.start()
        p.type_interval("0.2")
        p.click(START)
        return p

    def assert_running(self, p):
        self.assertIsNone(p.process.poll(), "the program ended")
        self.assertIsNone(p.find("^Quenfold$"), "a message showed")

    def assert_shots_go_on(self, p, what):
        before = len(p.shots())
        self.assertTrue(wait_for(lambda: len(p.shots()) >= before + 2, timeout=30),
                        "no shots " + what)
        self.assert_running(p)

    def assert_no_shots(self, p, what):
        # A shot under way when the lock was announced still lands; then the
        # count must stay put for many ticks.
        settled = wait_for(lambda: quiet(p), timeout=30)
        self.assertTrue(settled, "shots went on " + what)
        time.sleep(3.0)
        self.assertEqual(p.shots(), settled[0], "a shot was taken " + what)
        self.assert_running(p)

    def test_no_shot_while_locked_and_shots_again_after_unlocking(self):
        announcers = [("logind", self.logind())]
        announcers += [(row[0], self.screensaver(row)) for row in SCREENSAVERS]
        p = self.program()
        self.assert_shots_go_on(p, "before the lock")
        for name, announcer in announcers:
            with self.subTest(name):
                announcer.lock(True)
                self.assert_no_shots(p, "while locked through " + name)
                announcer.lock(False)
                self.assert_shots_go_on(p, "after unlocking through " + name)

    def test_another_sessions_lock_changes_nothing(self):
        logind = self.logind()
        p = self.program()
        self.assert_shots_go_on(p, "at the start")
        logind.lock(True, path=OTHER_SESSION)
        self.assert_shots_go_on(p, "while another session is locked")

    def test_a_lock_announced_before_the_program_heard_a_word(self):
        # The lock is asked for once when the program starts or a locker
        # comes up, not only heard from the signals that follow.
        cases = [
            ("locked before the start", lambda: self.logind().lock(True), None),
            ("a locker that comes up active", None,
             lambda: self.screensaver(SCREENSAVERS[2], active=True)),
        ]
        for name, before_start, after_start in cases:
            with self.subTest(name):
                self.buses = Buses(self)
                announcer = before_start() if before_start else None
                p = self.program()
                if after_start:
                    self.assert_shots_go_on(p, "before the locker came up")
                    announcer = after_start()
                self.assert_no_shots(p, name)
                announcer.lock(False)
                self.assert_shots_go_on(p, "after unlocking")
                p.close()

    def test_an_announcer_that_goes_away_takes_its_lock_with_it(self):
        # A locker that crashes or a bus that ends while the session is
        # locked: the program must neither end nor keep passing its ticks.
        cases = [
            ("the screensaver service ends", lambda: self.screensaver(SCREENSAVERS[0]),
             lambda announcer: announcer.stop()),
            ("the system bus ends", self.logind, lambda announcer: self.buses.system.stop()),
            ("the session bus ends", lambda: self.screensaver(SCREENSAVERS[1]),
             lambda announcer: self.buses.session.stop()),
        ]
        for name, make, go_away in cases:
            with self.subTest(name):
                self.buses = Buses(self)
                announcer = make()
                p = self.program()
                self.assert_shots_go_on(p, "at the start")
                announcer.lock(True)
                self.assert_no_shots(p, "while locked")
                go_away(announcer)
                self.assert_shots_go_on(p, "once " + name)
                p.close()

    def test_a_lock_announced_ahead_holds_until_the_lockers_word(self):
        # KDE Plasma's locker announces the lock (AboutToLock) before it says
        # active, while KWin already shows the lock screen. Fault: the
        # announcement held for 5 s only; on a loaded machine the locker
        # confirmed later, and the ticks between photographed the lock screen.
        # A lock that never comes is taken back after a bound (30 s).
        kde = SCREENSAVERS[1]
        cases = [
            ("the locker confirms 8 s later", lambda announcers: announcers[1]),
            ("logind confirms 8 s later", lambda announcers: announcers[0]),
            ("the lock never comes", None),
        ]
        for name, confirmer in cases:
            with self.subTest(name):
                self.buses = Buses(self)
                announcers = (self.logind(), self.screensaver(kde))
                p = self.program()
                self.assert_shots_go_on(p, "before the announcement")
                announced = time.monotonic()
                announcers[1].about_to_lock()
                settled = wait_for(lambda: quiet(p), timeout=30)
                self.assertTrue(settled, "shots went on after the announcement")
                time.sleep(max(0.0, announced + 8.0 - time.monotonic()))
                self.assertEqual(p.shots(), settled[0], "a shot was taken before the lock came")
                self.assert_running(p)
                if confirmer:
                    confirmer(announcers).lock(True)
                    self.assert_no_shots(p, "while locked")
                    confirmer(announcers).lock(False)
                    self.assert_shots_go_on(p, "after unlocking")
                else:
                    before = len(p.shots())
                    self.assertTrue(wait_for(lambda: len(p.shots()) >= before + 2, timeout=90),
                                    "no shots once the announced lock never came")
                    self.assert_running(p)
                p.close()


if __name__ == "__main__":
    unittest.main()
