"""The real program on a KDE Plasma session whose KWin composites in software
(scripts/with-kde.sh --software), as it does where there is no OpenGL: KWin
takes no screenshot and casts no screen then, though Plasma 6.4 and later
offer the screenshot service all the same and answer every capture
"cancelled". The program puts no question up for a screen it can never get:
the first tick ends the run with the save failure message."""

import unittest

from kde_test import KdeSession, kwin_compositing
from program_test import wait_for


class SoftwareCompositingTest(KdeSession):
    def test_no_question_and_the_run_ends_at_the_first_tick(self):
        self.assertEqual(kwin_compositing(), "qpainter")
        asked = self.calls["Screenshot"], self.calls["Start"]
        for authorized in (False, True):
            with self.subTest(authorized=authorized):
                # A Wayland window, driven through KWin's fake input: a newer
                # Xwayland passes XTEST input on only through a portal's grant.
                p = self.program(authorized=authorized, native=True)
                self.start(p, "0.5")
                self.assertTrue(p.answer_box(), "no save failure message")
                self.assertTrue(p.ended_within(10.0), "the program did not end after the message")
                self.assertEqual(p.shots(), [])
                self.assertEqual((self.calls["Screenshot"], self.calls["Start"]), asked,
                                 "a question was put up")
                self.assertTrue(wait_for(lambda: p.process.poll() is not None, timeout=10))


if __name__ == "__main__":
    unittest.main()
