"""The real program on a GNOME session as a person has it: the shell, not
headless (scripts/with-gnome-shell.sh runs this file in one, with logind and
GDM stood in so that its lock screen works). Such a shell ends every screen
cast the moment its screen locks (it inhibits mutter's remote access in its
lock screen), and the portal closes the program's session as it would for
the desktop's Stop. A lock is not the user taking the screen back: after
the unlock the shots go on, restored from the desktop's answer, with nothing
asked. The desktop's Stop, with no lock, is: the next shot asks again.

The session is locked through org.gnome.ScreenSaver.Lock and unlocked
through the login session's Unlock signal (tests/gnome_shell.py). As
measured here (tests/tools/gnome_lock_timeline.py), the shell closes the
cast before it announces the lock: the portal's Closed comes 0.5-0.7 s
before ActiveChanged(true), and about when logind's LockedHint turns true.
A session asked of the portal while locked puts the question up behind the
lock screen and costs the desktop's answer; one asked for after
ActiveChanged(false) is restored unasked."""

import os
import subprocess
import time
import unittest

from accessibility import EXIT, STOP
from gnome_portal_test import (COLOUR_WINDOW, RED, GnomeCase, brightness, pixels_of,
                               stop_sharing, token_file, token_in)
from gnome_shell import active, lock, press_stop_sharing, unlock
from program_test import jpeg_size, wait_for

SCREEN = tuple(int(n) for n in os.environ.get("QUENFOLD_SCREEN", "1280x720").split("x")[:2])
# The colour window, at the bottom right: clear of the share question, which
# the shell centres; it stays above every window but not above the lock screen.
PATCH_AT, PATCH = (940, 480), (300, 200)


class GnomeLock(GnomeCase):
    def colour(self, colour):
        window = subprocess.Popen([COLOUR_WINDOW, colour, *map(str, PATCH_AT + PATCH)],
                                  stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
        self.addCleanup(window.kill)
        self.assertEqual(window.stdout.readline().strip(), "shown")
        return window

    def assert_shows_desktop(self, p, shots, what):
        """Each shot the desktop as it is, the red window on it: no lock
        screen, nothing black, the monitor's size."""
        for shot in shots:
            path = os.path.join(p.captures, shot)
            self.assertEqual(jpeg_size(path), SCREEN, f"{shot} {what}")
            self.assertGreater(brightness(path), 0.05, f"a black shot {what}: {shot}")
            # JPEG edges blur a few rows and columns of the patch.
            self.assertGreater(pixels_of(path, RED), PATCH[0] * PATCH[1] * 0.8,
                               f"{shot} {what} does not show the desktop")

    def locked_spell(self, p):
        """The screen locked while the program shares it; returns once the
        program has been left locked for many of its ticks, asserting that
        meanwhile it asked the desktop for nothing: a session asked for while
        locked puts the question up behind the lock screen and costs the
        desktop's answer."""
        asked = self.questions.asked()
        lock()
        self.assertTrue(wait_for(active, timeout=30), "the screen did not lock")
        try:
            # A shot under way when the cast ended still lands; then no shot
            # comes from a cast the shell has closed. Many ticks at 0.5 s.
            deadline = time.monotonic() + 8.0
            while time.monotonic() < deadline:
                self.assertIsNone(self.dialog.window(), "the desktop asked while locked")
                time.sleep(0.2)
            self.assertEqual(self.questions.asked(), asked, "a session asked for while locked")
            self.assertIsNone(p.process.poll(), "the program ended while locked")
        finally:
            # The next step starts unlocked, whatever this one found.
            unlock()
        self.assertTrue(wait_for(lambda: not active(), timeout=30), "the screen did not unlock")

    def test_after_the_unlock_the_shots_go_on_with_nothing_asked(self):
        # Twice: the session restored after the first unlock hands a token of
        # its own to the next.
        self.colour(RED)
        p, _ = self.sharing()
        state = os.path.join(p.root, "state")
        # The second lock finds what the first left (a question left open),
        # so the first failure ends the test.
        for cycle in ("the first", "the second"):
            self.locked_spell(p)
            shots = p.shots()
            self.shots_unasked(p, count=len(shots) + 3)
            self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
            self.assert_shows_desktop(p, sorted(set(p.shots()) - set(shots)),
                                      f"after {cycle} unlock")
            self.assertIsNotNone(token_in(token_file(state)), "no token kept")
        p.press(STOP)
        # Exit from a restored session; a sanitized build fails here on a leak.
        p.press(EXIT)
        self.assertTrue(p.ended_within(10.0))
        self.assertEqual(p.process.returncode, 0)

    def test_the_desktops_stop_without_a_lock_asks_again(self):
        cases = {
            # What a click on the top bar's sharing indicator does.
            "the indicator's Stop": press_stop_sharing,
            # The casts' streams end under the program.
            "the casts' streams destroyed": stop_sharing,
        }
        self.colour(RED)
        for name, stop in cases.items():
            with self.subTest(name):
                p, asked = self.sharing()
                stop()
                time.sleep(0.6)  # a shot under way lands
                before = p.shots()
                self.wait_for_question(asked + 1)
                self.assertEqual(p.shots(), before, "a shot between the Stop and the answer")
                self.assertTrue(self.answer_share(), "the question could not be answered: " +
                                self.dialog.describe())
                self.assertTrue(wait_for(lambda: len(p.shots()) >= len(before) + 2, timeout=30),
                                p.shots())
                p.press(STOP)
                time.sleep(0.5)
                self.assert_shows_desktop(p, sorted(set(p.shots()) - set(before)),
                                          "after sharing again")
                p.close()


if __name__ == "__main__":
    unittest.main()
