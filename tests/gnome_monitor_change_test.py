"""The desktop's remembered answer when the monitor changes between runs.

Headless GNOME sessions one after another (scripts/with-gnome.sh), with the
user's state folder and the portal's permission store carried from the first
to the later ones, as a user's home outlives a change of monitor. The first
run answers the question; a later one, with a monitor of another size, is
restored without a question where the monitor is the one the answer was for,
and asked again where it is another. GNOME knows a monitor by its maker,
model and serial number, which mutter's virtual monitor keeps whatever its
size: another monitor is the answer's own monitor renamed in the carried
store, since a headless mutter makes no monitor of another name. Either way
the shots are of the monitor as it is now.

Run outside a session (tests/linux_tests.cmake); each session runs this
file's Step in it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from program_test import jpeg_size, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
WITH_GNOME = os.path.join(HERE, "..", "scripts", "with-gnome.sh")
# The portal's permission store's table where the answers a token restores are.
STORE = os.path.join(".local", "share", "flatpak", "db", "screencast")


class MonitorChange(unittest.TestCase):
    def session(self, carried, step, screen, **env):
        env = dict(os.environ, QUENFOLD_SCREEN=screen, QUENFOLD_STEP=step,
                   QUENFOLD_CARRIED=carried, **env)
        subprocess.run(["bash", WITH_GNOME, "/usr/bin/python3", "-m", "unittest", "-v",
                        "gnome_monitor_change_test.Step"], env=env, cwd=HERE, check=True)

    def test_a_changed_monitor_asks_again_only_when_it_is_another(self):
        # Made before the sessions, so that each sees it in its own /tmp.
        answered = tempfile.mkdtemp(prefix="quenfold-carried-")
        self.addCleanup(shutil.rmtree, answered, True)
        self.session(answered, "answer", "1920x1080")
        with open(os.path.join(answered, "monitor"), "rb") as f:
            monitor = f.read()
        # The same number of bytes, so that the store stays whole.
        another = bytes(b"Z"[0] if c != b"Z"[0] else b"Y"[0] for c in monitor)
        cases = {
            "the same monitor at another size": ("1600x900", None, False),
            "another monitor": ("1280x720", another, True),
        }
        for name, (screen, rename, asked) in cases.items():
            with self.subTest(name):
                carried = tempfile.mkdtemp(prefix="quenfold-carried-")
                self.addCleanup(shutil.rmtree, carried, True)
                shutil.copytree(answered, carried, dirs_exist_ok=True)
                if rename:
                    store = os.path.join(carried, "screencast")
                    with open(store, "rb") as f:
                        data = f.read()
                    self.assertIn(monitor, data, "the store names no monitor as GNOME does")
                    with open(store, "wb") as f:
                        f.write(data.replace(monitor, rename))
                self.session(carried, "after", screen, QUENFOLD_ASKED=str(int(asked)))


if os.environ.get("QUENFOLD_STEP"):
    from gi.repository import Gio

    from gnome_portal_test import EXIT, RED, START, GnomeCase, token_file, token_in

    def monitor_identity():
        """How GNOME's portal knows the session's one monitor: maker, model and
        serial number."""
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        reply = bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                              "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None, None,
                              Gio.DBusCallFlags.NONE, 5000)
        (_connector, vendor, product, serial), _modes, _properties = reply.unpack()[1][0]
        return f"{vendor}:{product}:{serial}".encode()

    class Step(GnomeCase):
        """One session's part: the first answers the question and keeps what
        the next ones need; a later one runs the program on what was kept."""

        def test_step(self):
            carried = os.environ["QUENFOLD_CARRIED"]
            state = os.path.join(carried, "state")
            store = os.path.join(os.environ["HOME"], STORE)
            kept = os.path.join(carried, "screencast")
            if os.environ["QUENFOLD_STEP"] == "answer":
                self.colour(RED)
                self.run_once(state, asked=True)
                # The store writes its table a moment after the answer.
                self.assertTrue(wait_for(lambda: os.path.exists(store), timeout=20))
                shutil.copy(store, kept)
                with open(os.path.join(carried, "monitor"), "wb") as f:
                    f.write(monitor_identity())
                return
            os.makedirs(os.path.dirname(store), exist_ok=True)
            shutil.copy(kept, store)
            screen = tuple(map(int, os.environ["QUENFOLD_SCREEN"].split("x")))
            p = self.program(state)
            before = self.questions.asked()
            p.type_interval("0.5")
            p.press(START)
            if os.environ["QUENFOLD_ASKED"] == "1":
                self.share(p, before)
            else:
                self.shots_unasked(p)
            self.assertTrue(wait_for(lambda: len(p.shots()) >= 3, timeout=20), p.shots())
            p.press(EXIT)
            self.assertTrue(p.ended_within(10.0))
            self.assertEqual(p.process.returncode, 0)
            for shot in p.shots():
                self.assertEqual(jpeg_size(os.path.join(p.captures, shot)), screen, shot)
            self.assertIsNotNone(token_in(token_file(state)), "no token kept")


if __name__ == "__main__":
    unittest.main()
