"""Monitors plugged in and taken away while the program runs on a headless
GNOME session (scripts/with-gnome.sh runs this file in one): a second
monitor is mutter's virtual monitor for a ScreenCast RecordVirtual stream,
made once somebody takes its frames (tests/tools/pipewire_drain.cpp) and
taken away when its session stops. On GNOME the program shares the monitors
the user chose in the desktop's question, so a monitor plugged in later is
not in its shots, and one taken away that it does not share changes
nothing: its shots go on, of the shared monitor as it is. A shared monitor
taken away ends the desktop's session: the program asks again and takes no
shot until answered, never one of the monitors as they were."""

import os
import subprocess
import unittest

from gi.repository import Gio, GLib

from accessibility import EXIT, START, Atspi, button, has, press
from gnome_portal_test import RED, SCREEN, GnomeCase
from gnome_share_dialog import choose, chosen
from program_test import jpeg_size, wait_for

DRAIN = os.environ.get("QUENFOLD_PIPEWIRE_DRAIN", "../build/test/tests/pipewire_drain")
MUTTER = "org.gnome.Mutter.ScreenCast"


def monitor_count():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None, None,
                          Gio.DBusCallFlags.NONE, 5000)
    return len(reply.unpack()[1])


class VirtualMonitor:
    """A monitor of the given size in the session until stopped."""

    def __init__(self, width, height):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.session = self.call("/org/gnome/Mutter/ScreenCast", MUTTER, "CreateSession",
                                 GLib.Variant("(a{sv})", ({},)), "(o)")[0]
        stream = self.call(self.session, MUTTER + ".Session", "RecordVirtual",
                           GLib.Variant("(a{sv})", ({},)), "(o)")[0]
        # The stream's node as mutter announces it: PipeWire gives a gone
        # node's id to the next one, so a new id cannot be told from a list.
        nodes = []
        watch = self.bus.signal_subscribe(
            MUTTER, MUTTER + ".Stream", "PipeWireStreamAdded", stream, None,
            Gio.DBusSignalFlags.NONE, lambda *signal: nodes.append(signal[5].unpack()[0]))
        self.call(self.session, MUTTER + ".Session", "Start", None, None)
        context = GLib.MainContext.default()

        def announced():
            while context.iteration(False):
                pass
            return nodes
        node = wait_for(announced)
        self.bus.signal_unsubscribe(watch)
        assert node, "mutter made no stream"
        self.drain = subprocess.Popen([DRAIN, str(node[0]), str(width), str(height)],
                                      stdout=subprocess.PIPE, text=True)
        assert self.drain.stdout.readline().strip() == "ready", "no frame of the new monitor"

    def call(self, path, interface, method, args, answer):
        return self.bus.call_sync(MUTTER, path, interface, method, args,
                                  GLib.VariantType(answer) if answer else None,
                                  Gio.DBusCallFlags.NONE, 10000).unpack()

    def stop(self):
        if self.drain is None:
            return
        try:
            self.call(self.session, MUTTER + ".Session", "Stop", None, None)
        except GLib.Error:
            pass  # stopped already
        self.drain.kill()
        self.drain.wait()
        self.drain.stdout.close()
        self.drain = None


class MonitorsTest(GnomeCase):
    def test_a_monitor_plugged_in_and_taken_away_mid_run(self):
        self.colour(RED)
        monitors = monitor_count()
        p = self.program()
        before = self.questions.asked()
        p.type_interval("0.5")
        p.press(START)
        self.share(p, before)
        plugged = VirtualMonitor(1280, 720)
        self.addCleanup(plugged.stop)
        self.assertEqual(monitor_count(), monitors + 1, "no monitor was plugged in")
        for name, change in [("plugged in", lambda: None), ("taken away", plugged.stop)]:
            with self.subTest(name):
                change()
                shots = len(p.shots())
                self.assertTrue(wait_for(lambda: len(p.shots()) >= shots + 3, timeout=30),
                                "the shots stopped")
                last = p.newest()
                self.assertEqual(jpeg_size(last), SCREEN, "not the shared monitor alone")
                self.assert_shows(last, RED)
                self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
                self.assertEqual(self.questions.asked(), before + 1, "asked again")
        self.assertEqual(monitor_count(), monitors)
        p.press(EXIT)
        self.assertTrue(p.ended_within(10.0))
        self.assertEqual(p.process.returncode, 0)

    def test_a_shared_monitor_taken_away_mid_run(self):
        plugged = VirtualMonitor(1280, 720)
        self.addCleanup(plugged.stop)
        self.colour(RED)
        p = self.program()
        before = self.questions.asked()
        p.type_interval("0.5")
        p.press(START)
        self.wait_for_question(before)
        window = self.dialog.wait_open()
        for monitor in self.dialog.monitors(window):
            if not chosen(monitor):
                choose(monitor)
        share = button(window, "Share")
        self.assertTrue(wait_for(lambda: has(share, Atspi.StateType.SENSITIVE), timeout=10))
        self.assertTrue(press(share))
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=30), "no shot")
        self.assertEqual(jpeg_size(p.newest()), (3200, 1080), "not both monitors")
        plugged.stop()
        taken = len(p.shots())
        # The desktop ends the shared session with its monitor: no shot of
        # what is left, which is not what was shared, until asked again.
        self.wait_for_question(before + 1)
        self.assertLessEqual(len(p.shots()), taken + 1, "shots without the question answered")
        waiting = len(p.shots())
        self.assertTrue(self.answer_share(), "the question could not be answered: " +
                        self.dialog.describe())
        self.assertTrue(wait_for(lambda: len(p.shots()) >= waiting + 2, timeout=30), "no shot")
        self.assert_shows(p.newest(), RED)
        self.assertIsNone(p.process.poll(), "the program ended")


if __name__ == "__main__":
    unittest.main()
