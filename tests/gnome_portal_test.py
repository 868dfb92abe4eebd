"""The real program on a headless GNOME session (scripts/with-gnome.sh runs
this file in one): mutter, PipeWire, the desktop portal. On Wayland the
program takes the screen through the ScreenCast portal. Everything is
pressed and read through the accessibility trees (accessibility.py), as
someone with a screen reader would: the portal's screen-share question
answered by what it shows (gnome_share_dialog.py), and the program's own
buttons and interval field, which run on Xwayland, through Qt's. Input
made up from outside does not reach the program on every GNOME: mutter 50's
Xwayland hands XTEST input (xdotool's) to nobody until the RemoteDesktop
portal has asked for it, and its own remote-desktop input reached GTK's
question but not always an Xwayland window. xdotool only finds the
program's windows.

The desktop's answer outlives the program: its restore token is kept in the
user's state folder, and a later run that hands it over is not asked. Each
program here has a state folder of its own (XDG_STATE_HOME) unless a test
says otherwise, so that one test's answer is not the next one's."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import dbus

from accessibility import EXIT, START, STOP, AccessibleControls
from gnome_share_dialog import ShareDialog
from lock_test import SCREENSAVERS, ScreenSaver
from program_test import Program, jpeg_size, quiet, wait_for

COLOUR_WINDOW = os.environ.get("QUENFOLD_COLOUR_WINDOW", "../build/test/tests/colour_window")
SCREEN = (1920, 1080)
RED, GREEN = "e01020", "10c040"
# The colour windows' size; a shot holds about this many pixels of the colour.
PATCH = (300, 200)

class AccessibleProgram(AccessibleControls, Program):
    """The program, its windows found by xdotool, driven through its tree."""


class PortalQuestions:
    """Counts the sessions the desktop starts, from the portal's calls to its
    GNOME backend on the session bus: each puts the screen-share question,
    unless it restores an earlier answer from a token (the question then never
    shows, see GnomeCase.shots_unasked)."""

    def __init__(self):
        rule = ("type='method_call',interface='org.freedesktop.impl.portal.ScreenCast',"
                "member='Start'")
        self.process = subprocess.Popen(["dbus-monitor", "--session", rule],
                                        stdout=subprocess.PIPE, text=True)
        self.count = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if "member=Start" in line:
                with self.lock:
                    self.count += 1

    def asked(self):
        with self.lock:
            return self.count

    def close(self):
        self.process.kill()
        self.process.wait()


def token_file(state):
    """Where the program keeps the desktop's restore token in a state folder."""
    return os.path.join(state, "quenfold", "screencast-token")


def token_in(path):
    """The token a file holds, None where it holds none (or is no file)."""
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        data = f.read(4096)
    return data.decode() if re.fullmatch(rb"[!-~]{1,256}\n", data) else None


def show_colour(colour):
    """A window of one colour on the screen until it is killed."""
    # On Xwayland, where a window can be put at a place of its choosing: away
    # from the program's window, whose Picture1 shows the last shot's top left.
    window = subprocess.Popen([COLOUR_WINDOW, colour, "1500", "760", str(PATCH[0]),
                               str(PATCH[1])], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    assert window.stdout.readline().strip() == "shown"
    return window


def pixels_of(path, colour):
    """How many pixels of the JPEG are close to the colour."""
    out = subprocess.run(
        ["convert", path, "-fuzz", "12%", "-fill", "black", "+opaque", "#" + colour, "-fill",
         "white", "-opaque", "#" + colour, "-format", "%[fx:round(mean*w*h)]", "info:"],
        capture_output=True, text=True, check=True).stdout
    return int(out)


def brightness(path):
    out = subprocess.run(["convert", path, "-colorspace", "gray", "-format", "%[fx:mean]",
                          "info:"], capture_output=True, text=True, check=True).stdout
    return float(out)


class SessionBuses:
    """The session's own bus, for a stand-in service on it (lock_test.py)."""

    class Bus:
        def __init__(self):
            self.connection = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])

    def __init__(self):
        self.session = self.Bus()
        self.env = dict(os.environ)


class GnomeCase(unittest.TestCase):
    """The session's question counter and question, and the steps the tests
    share."""

    @classmethod
    def setUpClass(cls):
        cls.questions = PortalQuestions()
        cls.dialog = ShareDialog()

    @classmethod
    def tearDownClass(cls):
        cls.questions.close()

    def program(self, state=None):
        """The program, started; its state folder (XDG_STATE_HOME) is `state`,
        a new one of its own when None, the user's default where ""."""
        p = AccessibleProgram(env={"LC_ALL": "C"})
        self.addCleanup(p.close)
        p.env.pop("XDG_STATE_HOME", None)
        if state != "":
            p.env["XDG_STATE_HOME"] = state or os.path.join(p.root, "state")
        return p.start()

    def colour(self, colour):
        window = show_colour(colour)
        self.addCleanup(window.kill)
        return window

    def wait_for_question(self, before):
        self.assertTrue(wait_for(lambda: self.questions.asked() > before, timeout=20),
                        "the desktop asked nothing")
        self.assertTrue(self.dialog.wait_open(), "the question never showed its monitors: " +
                        self.dialog.describe())

    def answer_share(self):
        """Answers the open screen-share question with Share; True once
        pressed. Whether it closed shows in the shots that follow, not in its
        tree, which is left alone while the question goes (see
        ShareDialog.share)."""
        return self.dialog.share()

    def share(self, p, before):
        self.wait_for_question(before)
        shots = len(p.shots())
        self.assertTrue(self.answer_share(), "the question could not be answered: " +
                        self.dialog.describe())
        self.assertTrue(wait_for(lambda: len(p.shots()) > shots, timeout=20),
                        "no shot after sharing")

    def sharing(self):
        """A new program sharing the screen: shots at 0.5 s, the question
        answered, two shots in."""
        p = self.program()
        asked = self.questions.asked()
        p.type_interval("0.5")
        p.press(START)
        self.share(p, asked)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=20), p.shots())
        return p, asked

    def shots_unasked(self, p, count=2):
        """Waits for shots with no question open at any moment: the desktop
        restored the answer. (An open question holds the session back until
        it is answered, so shots could not come past one.)"""
        def shots():
            self.assertIsNone(self.dialog.window(), "the desktop asked")
            return len(p.shots()) >= count
        self.assertTrue(wait_for(shots, timeout=20, step=0.2), "no shot came unasked")

    def refused_run(self, state=None):
        """A run of the program (see program()) whose question is answered
        Cancel: the save failure message, and the end."""
        p = self.program(state)
        asked = self.questions.asked()
        p.type_interval("0.5")
        p.press(START)
        self.wait_for_question(asked)
        self.assertTrue(self.dialog.cancel(), "no question to refuse")
        self.assertTrue(p.answer_box(), "no save failure message")
        self.assertTrue(p.ended_within(10.0), "the program did not end after the message")
        return p

    def goes_on_unasked(self, p):
        """After what is nobody's answer: shots of the screen (RED) come with
        no question, until Stop."""
        before = p.shots()
        self.shots_unasked(p, count=len(before) + 3)
        p.press(STOP)
        time.sleep(0.5)
        for shot in sorted(set(p.shots()) - set(before)):
            self.assert_shows(os.path.join(p.captures, shot), RED)

    def run_once(self, state, asked):
        """One run of the program in the state folder (see program()): shots
        at 0.5 s, the question answered where the desktop is to ask, else
        none seen; shots go on without a message until Exit ends the
        program."""
        p = self.program(state)
        before = self.questions.asked()
        p.type_interval("0.5")
        p.press(START)
        if asked:
            self.share(p, before)
        else:
            self.shots_unasked(p)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 3, timeout=20), p.shots())
        self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        p.press(EXIT)
        self.assertTrue(p.ended_within(10.0))
        self.assertEqual(p.process.returncode, 0)
        self.assertEqual(self.questions.asked(), before + 1, "more than one session")
        for shot in p.shots():
            self.assert_shows(os.path.join(p.captures, shot), RED)

    def assert_shows(self, path, colour):
        self.assertEqual(jpeg_size(path), SCREEN, path)
        self.assertGreater(brightness(path), 0.05, "a black shot: " + path)
        # JPEG edges blur a few rows and columns of the patch.
        expected = PATCH[0] * PATCH[1]
        self.assertGreater(pixels_of(path, colour), expected * 0.8, path)


class GnomeSession(GnomeCase):
    def test_shots_show_the_screen_and_the_question_comes_once(self):
        self.colour(RED)
        asked = self.questions.asked()
        p = self.program()
        time.sleep(1.0)
        self.assertEqual(self.questions.asked(), asked, "asked before the first shot")
        p.type_interval("0.5")
        p.press(START)
        self.share(p, asked)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 4, timeout=20), p.shots())
        p.press(STOP)
        time.sleep(0.5)
        self.assertEqual(self.questions.asked(), asked + 1, "asked more than once")
        for shot in p.shots():
            self.assert_shows(os.path.join(p.captures, shot), RED)
        # Exit with the session open; a sanitized build fails here on a leak.
        p.press(EXIT)
        self.assertTrue(p.ended_within(10.0))
        self.assertEqual(p.process.returncode, 0)

    def test_a_refused_question_ends_in_the_save_failure_message(self):
        p = self.refused_run()
        # The save failure ends normally; a run-time error report would not.
        self.assertEqual(p.process.returncode, 0)
        self.assertEqual(p.shots(hidden=True), [])

    def test_a_stream_that_ends_gives_no_shot_and_the_next_shot_asks_again(self):
        red = self.colour(RED)
        p, asked = self.sharing()
        token = token_file(p.env["XDG_STATE_HOME"])
        self.assertIsNotNone(token_in(token), "no token kept")
        # The screen changes, then sharing stops from outside the program.
        red.kill()
        self.colour(GREEN)
        time.sleep(0.3)
        stop_sharing()
        settled = wait_for(lambda: quiet(p), timeout=60)  # a shot under way lands
        self.assertTrue(settled, "shots went on once sharing stopped: %s" % p.shots())
        before = settled[0]
        self.wait_for_question(asked + 1)
        self.assertEqual(p.shots(), before, "a shot between the end and the answer")
        # Fixed fault: the file kept the yes, and a run that ended before this
        # question shared the screen unasked at its next start.
        self.assertIsNone(token_in(token), "the answer before the Stop is kept")
        self.assertTrue(self.answer_share(), "the second question could not be answered")
        self.assertTrue(wait_for(lambda: len(p.shots()) >= len(before) + 2, timeout=20),
                        p.shots())
        p.press(STOP)
        time.sleep(0.5)
        for shot in p.shots():
            path = os.path.join(p.captures, shot)
            self.assertEqual(jpeg_size(path), SCREEN, shot)
            self.assertGreater(brightness(path), 0.05, "a black shot: " + shot)
        for shot in sorted(set(p.shots()) - set(before)):
            path = os.path.join(p.captures, shot)
            self.assertGreater(pixels_of(path, GREEN), PATCH[0] * PATCH[1] * 0.8,
                               "a shot of the screen before the stream ended: " + shot)
            self.assertLess(pixels_of(path, RED), 1000, shot)

    def test_a_no_after_sharing_stopped_stands_in_the_next_run(self):
        # Fixed fault: the answer kept from before the no (its restore token)
        # was still honoured, and the next run shared the screen unasked.
        self.colour(RED)
        state = tempfile.mkdtemp(prefix="quenfold-state-")
        self.addCleanup(shutil.rmtree, state, True)
        p = self.program(state)
        asked = self.questions.asked()
        p.type_interval("0.5")
        p.press(START)
        self.share(p, asked)
        self.assertIsNotNone(token_in(token_file(state)), "no token kept")
        stop_sharing()
        self.wait_for_question(asked + 1)
        self.assertTrue(self.dialog.cancel(), "no question to refuse")
        self.assertTrue(p.answer_box(), "no save failure message")
        self.assertTrue(p.ended_within(10.0))
        self.assertIsNone(token_in(token_file(state)), "the answer before the no is kept")

        p = self.program(state)
        shots = p.shots()
        p.type_interval("0.5")
        p.press(START)
        self.wait_for_question(asked + 2)
        self.assertEqual(p.shots(), shots, "a shot before the answer")
        self.assertTrue(self.dialog.cancel(), "no question to refuse")
        self.assertTrue(p.answer_box(), "no save failure message")
        self.assertTrue(p.ended_within(10.0))

    def test_a_service_restarting_under_a_run_is_no_reason_to_ask(self):
        # As after a crash of the service: the user said nothing.
        cases = {
            # Every stream and the program's connection to PipeWire go. Fixed
            # fault: a session asked for while PipeWire was away (away longer
            # than a tick) failed to restore, and the portal asked again.
            **{"PipeWire away %g s" % away: lambda away=away: restart_pipewire(away)
               for away in (1, 3, 10)},
            # The desktop's portal and its GNOME backend end; the bus starts
            # them again when next called.
            "the portal": kill_portal,
        }
        self.colour(RED)
        for name, restart in cases.items():
            with self.subTest(name):
                p, _ = self.sharing()
                restart()
                time.sleep(0.5)
                self.goes_on_unasked(p)
                p.press(EXIT)
                self.assertTrue(p.ended_within(10.0))

    def test_a_cast_the_desktop_ends_at_a_lock_comes_back_unasked(self):
        # Fixed fault: GNOME ends every cast as the session locks (a headless
        # shell does not: its streams' nodes go here, as there), and the
        # program took that for the user's Stop and asked again. The lock is
        # announced on the session bus, as GNOME's shell does.
        self.colour(RED)
        saver = ScreenSaver(self, SessionBuses(), *SCREENSAVERS[0])

        def end_then_lock():
            stop_sharing()
            time.sleep(0.5)
            saver.lock(True)

        def lock_then_end():
            saver.lock(True)
            time.sleep(0.5)
            stop_sharing()

        for name, lock in {"the cast ends, then the lock": end_then_lock,
                           "the lock, then the cast ends": lock_then_end}.items():
            with self.subTest(name):
                p, _ = self.sharing()
                token = token_in(token_file(p.env["XDG_STATE_HOME"]))
                lock()
                time.sleep(2.0)  # ticks while locked
                saver.lock(False)
                self.goes_on_unasked(p)
                self.assertIsNotNone(token_in(token_file(p.env["XDG_STATE_HOME"])),
                                     "the answer was forgotten at the lock (before: %s)" % token)
                p.press(EXIT)
                self.assertTrue(p.ended_within(10.0))

    def test_a_run_started_before_pipewire_waits_for_it_unasked(self):
        # As at login, where the program may start before PipeWire: a session
        # asked for then fails to restore, and the portal drops the answer
        # and asks.
        self.colour(RED)
        state = tempfile.mkdtemp(prefix="quenfold-state-")
        self.addCleanup(shutil.rmtree, state, True)
        self.run_once(state, asked=True)
        stop_pipewire()
        self.addCleanup(lambda: os.path.exists(os.path.join(
            os.environ["XDG_RUNTIME_DIR"], "pipewire-0")) or start_pipewire())
        p = self.program(state)
        p.type_interval("0.5")
        p.press(START)
        time.sleep(3.0)  # ticks without PipeWire
        self.assertIsNone(self.dialog.window(), "the desktop asked")
        self.assertEqual(p.shots(), [])
        start_pipewire()
        self.shots_unasked(p, count=3)
        for shot in p.shots():
            self.assert_shows(os.path.join(p.captures, shot), RED)

    def test_a_desktop_that_cannot_cast_yet_keeps_the_answer_and_the_run(self):
        # Fixed fault: the portal's "ended" before any question (a desktop not
        # ready at login; Plasma's portal where KWin cannot stream) was taken
        # for the user's no: the kept answer was forgotten and the run ended.
        # Here the portal's GNOME backend is stood in by one that cannot
        # cast, then the real one comes back.
        self.colour(RED)
        state = tempfile.mkdtemp(prefix="quenfold-state-")
        self.addCleanup(shutil.rmtree, state, True)
        self.run_once(state, asked=True)
        kept = token_in(token_file(state))
        backend = BackendThatCannotCast(self)
        p = self.program(state)
        p.type_interval("0.5")
        p.press(START)
        # Two tries at least, the second some seconds after the first.
        self.assertTrue(wait_for(lambda: backend.tries() >= 2, timeout=30), backend.tries())
        self.assertEqual(p.shots(), [])
        self.assertIsNone(p.process.poll(), "the run ended")
        self.assertIsNone(p.find("^Quenfold$"), "a message was shown")
        self.assertEqual(token_in(token_file(state)), kept, "the kept answer was lost")
        # The desktop ready at last: the portal started anew with the real
        # backend (a newer portal, 1.20 on, keeps to the backend it started
        # with, gone or not).
        backend.stop()
        end_portal()
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=60, step=0.2),
                        "no shot once the desktop could cast")
        self.assertIsNone(self.dialog.window(), "the desktop asked")
        for shot in p.shots():
            self.assert_shows(os.path.join(p.captures, shot), RED)

    def test_over_a_long_interval_each_shot_shows_the_screen_of_its_tick(self):
        # The stream rests between shots far apart; a frame held from before
        # the rest must not stand in for a screen that changed during it. The
        # green window waits under the red one, so that the screen changes the
        # moment the red one goes, not once a new window has come up, which
        # takes seconds on a loaded machine.
        self.colour(GREEN)
        red = self.colour(RED)
        p = self.program()
        asked = self.questions.asked()
        # Far enough apart that the screen has changed well before the next
        # tick: at 4 s the green window was sometimes up only a quarter second
        # before the next tick's frame, and on a loaded machine that tick took
        # the screen before the change and landed after it.
        p.type_interval("6")
        p.press(START)
        self.share(p, asked)

        def newest_age():
            return time.time() - max(os.path.getmtime(os.path.join(p.captures, s))
                                     for s in p.shots())

        # The tick that waited for the answer may have one behind it at once;
        # then the stream goes to rest.
        time.sleep(0.5)
        self.assertTrue(wait_for(lambda: newest_age() > 2.2, timeout=10))
        for shot in p.shots():  # the red window on top until it goes
            self.assert_shows(os.path.join(p.captures, shot), RED)
        green_since = time.time()
        red.kill()

        def after_green():
            paths = [os.path.join(p.captures, s) for s in p.shots()]
            return sorted((path for path in paths if os.path.getmtime(path) > green_since),
                          key=os.path.getmtime)

        self.assertTrue(wait_for(lambda: len(after_green()) >= 3, timeout=40), p.shots())
        p.press(STOP)
        # The first may come from a tick that began before the red window was
        # gone from the screen: on a loaded machine it took seconds. Every
        # tick after it rests and resumes the stream, and shows the screen
        # as it is then.
        for path in after_green()[1:]:
            self.assert_shows(path, GREEN)
        self.assertEqual(self.questions.asked(), asked + 1, "asked again after a rest")

    def test_a_second_run_asks_nothing(self):
        # In the user's own state folder, as a user would run it.
        self.colour(RED)
        path = token_file(os.path.join(os.environ["HOME"], ".local", "state"))
        self.addCleanup(shutil.rmtree, os.path.dirname(path), True)
        self.run_once("", asked=True)
        self.assertIsNotNone(token_in(path), "no token kept")
        self.run_once("", asked=False)
        # The restored session's answer holds the token to hand over next
        # (GNOME 43's portal answers the same one again).
        self.assertIsNotNone(token_in(path), "no token kept after a restored session")
        self.run_once("", asked=False)

    def test_a_token_file_the_desktop_cannot_use_asks_and_is_replaced(self):
        # The states in turn, in one state folder: each run answers the
        # question and leaves a good token in a plain file.
        self.colour(RED)
        state = tempfile.mkdtemp(prefix="quenfold-state-")
        self.addCleanup(shutil.rmtree, state, True)
        path = token_file(state)
        os.makedirs(os.path.dirname(path))
        elsewhere = os.path.join(state, "elsewhere")

        def write(data):
            with open(path, "wb") as f:
                f.write(data)

        def link_to_the_last_token():
            # A good token, unused, but behind a link.
            os.rename(path, elsewhere)
            os.symlink(elsewhere, path)

        cases = {
            "garbage": lambda: write(b"\x00\xffnot a token\n" * 100),
            "a link to a token": link_to_the_last_token,
            "a token the desktop never gave": lambda: write(
                b"3f2504e0-4f89-41d3-9a0c-0305e82c3301\n"),
            # The portal refuses the call rather than ask.
            "a token of a form the portal does not take": lambda: write(b"not-a-token\n"),
        }
        for name, damage in cases.items():
            with self.subTest(name):
                damage()
                with open(path, "rb") as f:
                    before = f.read()
                self.run_once(state, asked=True)
                self.assertIsNotNone(token_in(path), "no good token in place")
                self.assertNotEqual(token_in(path).encode(), before)

    def test_a_state_folder_that_cannot_be_written_asks_every_run_and_loses_nothing(self):
        # The tests run as root, whom file modes do not stop: what cannot be
        # written is a read-only mount, or something else in the way.
        self.colour(RED)

        def read_only(state):
            folder = os.path.dirname(token_file(state))
            os.makedirs(folder)
            subprocess.run(["mount", "--bind", folder, folder], check=True)
            self.addCleanup(subprocess.run, ["umount", folder], check=True)
            subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)

        def a_file_for_the_folder(state):
            with open(os.path.dirname(token_file(state)), "w"):
                pass

        cases = {
            "a read-only folder": read_only,
            "a file where the folder should be": a_file_for_the_folder,
            "a folder where the file should be": lambda state: os.makedirs(token_file(state)),
        }
        for name, make in cases.items():
            with self.subTest(name):
                state = tempfile.mkdtemp(prefix="quenfold-state-")
                self.addCleanup(shutil.rmtree, state, True)
                make(state)
                for _ in range(2):
                    self.run_once(state, asked=True)
                self.assertIsNone(token_in(token_file(state)))

    def test_a_no_stands_where_the_state_folder_went_read_only(self):
        # Fixed fault: the token file could not be removed at the no, and the
        # next run shared the screen unasked on the yes before it. A yes that
        # could not be taken back is not used.
        self.colour(RED)
        state = tempfile.mkdtemp(prefix="quenfold-state-")
        self.addCleanup(shutil.rmtree, state, True)
        self.run_once(state, asked=True)
        path = token_file(state)
        kept = token_in(path)
        self.assertIsNotNone(kept, "no token kept")
        folder = os.path.dirname(path)
        subprocess.run(["mount", "--bind", folder, folder], check=True)
        self.addCleanup(subprocess.run, ["umount", folder], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)
        for _ in range(2):
            self.assertEqual(self.refused_run(state).shots(), [])
        self.assertEqual(token_in(path), kept)


APP_ID = "cn.quenfold.Quenfold"


def portal_object(bus, service="org.freedesktop.portal.Desktop",
                  path="/org/freedesktop/portal/desktop"):
    return bus.get_object(service, path)


def portal_takes_program_ids():
    """Whether the portal lets a program outside a sandbox register its own
    id (xdg-desktop-portal 1.19 and later)."""
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    xml = portal_object(bus).Introspect(dbus_interface="org.freedesktop.DBus.Introspectable")
    return "org.freedesktop.host.portal.Registry" in xml


def token_ids(token):
    """The app ids the portal's store keeps a screen-share token for."""
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    store = portal_object(bus, "org.freedesktop.impl.portal.PermissionStore",
                          "/org/freedesktop/impl/portal/PermissionStore")
    try:
        permissions, _ = store.Lookup("screencast", token.strip(),
                                      dbus_interface="org.freedesktop.impl.portal.PermissionStore")
    except dbus.DBusException:
        return set()
    return {str(app) for app in permissions}


class MenuEntry(GnomeCase):
    def test_the_menu_entry_added_and_taken_away_asks_once_for_each_id(self):
        # Where the portal takes the program's own id, it knows the program
        # by it once its menu entry is installed, and keeps that id's answers
        # apart from those of every program it cannot name (""). Each id's
        # answer is asked for once; adding or removing the entry later asks
        # nothing.
        self.colour(RED)
        state = tempfile.mkdtemp(prefix="quenfold-state-")
        self.addCleanup(shutil.rmtree, state, True)
        applications = os.path.join(os.environ["HOME"], ".local", "share", "applications")
        entry = os.path.join(applications, APP_ID + ".desktop")
        self.addCleanup(lambda: os.path.exists(entry) and os.remove(entry))
        own_ids = portal_takes_program_ids()

        def add_entry():
            os.makedirs(applications, exist_ok=True)
            with open(entry, "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Quenfold\nExec=%s\n"
                        % os.environ["QUENFOLD_PROGRAM"])
            menu_changed()

        def menu_changed():
            # A running portal notices the menu change only when its file
            # monitor says so; one started anew reads the menu as it is.
            end_portal()

        unnamed, named = token_file(state), token_file(state) + "." + APP_ID
        self.run_once(state, asked=True)
        self.assertEqual(token_ids(token_in(unnamed)), {""})
        add_entry()
        self.run_once(state, asked=own_ids)
        if own_ids:
            self.assertEqual(token_ids(token_in(named)), {APP_ID})
            # The answer for "" is still there for a run without the entry.
            self.assertEqual(token_ids(token_in(unnamed)), {""})
        os.remove(entry)
        menu_changed()
        self.run_once(state, asked=False)
        add_entry()
        self.run_once(state, asked=False)


SOURCE = os.environ.get("QUENFOLD_PIPEWIRE_SOURCE", "../build/test/tests/pipewire_source")


class MonitorModeChange(GnomeCase):
    def test_a_monitor_whose_mode_changes_mid_run_is_never_stretched(self):
        # Fixed fault: each monitor stayed laid out at the size its session
        # started with, so a monitor whose mode changed mid-run (KWin sends its
        # frames at the new size) was scaled into its old place. Two monitors
        # side by side, cast by producers of the test's own through a backend
        # that stands in for the desktop's; the second goes from 64x48 to
        # 32x24.
        def producer(*sizes):
            source = subprocess.Popen([SOURCE, "readable", *sizes], stdout=subprocess.PIPE,
                                      text=True)
            self.addCleanup(source.wait)
            self.addCleanup(source.kill)
            return source, int(source.stdout.readline())

        (_, first), (second_source, second) = producer("64x48"), producer("64x48", "32x24")
        layout = os.path.join(tempfile.mkdtemp(prefix="quenfold-layout-"), "monitors")
        self.addCleanup(shutil.rmtree, os.path.dirname(layout), True)

        def lay_out(second_size):
            with open(layout, "w") as f:
                f.write("%d 0 0 64 48\n%d 64 0 %d %d\n" % (first, second, *second_size))

        lay_out((64, 48))
        backend = BackendThatCannotCast(self, "cast", layout)
        p = self.program()
        p.type_interval("0.5")
        p.press(START)
        self.assertTrue(wait_for(lambda: len(p.shots()) >= 2, timeout=60), "no shot")
        lay_out((32, 24))
        second_source.send_signal(signal.SIGUSR1)
        sizes = lambda: [jpeg_size(os.path.join(p.captures, shot)) for shot in p.shots()]
        self.assertTrue(wait_for(lambda: (96, 48) in sizes(), timeout=60),
                        "never laid out anew: %s" % sorted(set(sizes())))
        p.press(STOP)
        time.sleep(0.5)
        seen = sizes()
        self.assertLessEqual(set(seen), {(128, 48), (96, 48)})
        # Once laid out anew, never the old layout again.
        self.assertNotIn((128, 48), seen[seen.index((96, 48)):])
        self.assertIsNone(self.dialog.window(), "the desktop asked")


class BackendThatCannotCast:
    """The portal's GNOME backend stood in by one whose every screen-cast
    session ends before it starts, or with `args` ("cast", FILE), one that
    casts PipeWire nodes of the test's own (tests/tools/screencast_backend_standin.py);
    the portal is started anew on it. Once it is stopped, a portal started
    anew has the bus start the real backend."""

    NAME = "org.freedesktop.impl.portal.desktop.gnome"
    STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools",
                           "screencast_backend_standin.py")

    def __init__(self, test, *args):
        # The next test's portal starts anew, with nothing read from the stand-in.
        test.addCleanup(end_portal)
        test.addCleanup(self.stop)
        # Something may call the portal between its end and the stand-in's
        # start, and the bus then starts the real backend: again.
        for _ in range(20):
            end_portal()
            self.process = subprocess.Popen(["/usr/bin/python3", self.STANDIN, self.NAME, *args],
                                            stdout=subprocess.PIPE, text=True)
            if self.process.stdout.readline().strip() == "ready":
                break
            self.process.wait()
        else:
            test.fail("the stand-in never had the backend's name")
        self.calls = 0
        self.starts = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                if line.strip() == "CreateSession":
                    self.calls += 1
                if line.strip() == "Start":
                    self.starts += 1

    def tries(self):
        with self.lock:
            return self.calls

    def sessions(self):
        """The sessions started."""
        with self.lock:
            return self.starts

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def stop_sharing():
    """Ends the sharing from the desktop's side, as its Stop does: the
    compositor's streams go, and it closes the session."""
    for node in screen_cast_nodes():
        subprocess.run(["pw-cli", "destroy", node], capture_output=True, check=True)


def restart_pipewire(away=0):
    """Kills PipeWire and its session manager and starts both again `away`
    seconds after they are gone."""
    stop_pipewire()
    time.sleep(away)
    start_pipewire()


def stop_pipewire():
    """Kills PipeWire and its session manager."""
    pids = [os.environ["QUENFOLD_PIPEWIRE_PID"]]
    pids += subprocess.run(["pgrep", "-x", "pipewire|wireplumber"], capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["kill", "-KILL", *set(pids)], capture_output=True)
    socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0")
    assert wait_for(lambda: subprocess.run(["pgrep", "-x", "pipewire"]).returncode != 0,
                    timeout=10)
    for leftover in (socket, socket + ".lock"):
        if os.path.exists(leftover):
            os.unlink(leftover)


def start_pipewire():
    """Starts PipeWire and its session manager, as the session does."""
    socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0")
    subprocess.Popen(["pipewire"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert wait_for(lambda: os.path.exists(socket), timeout=20), "PipeWire did not come back"
    subprocess.Popen(["wireplumber"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# The desktop's portal and its GNOME backend, by the command line: a
# process's name is cut to 15 characters.
PORTAL = "xdg-desktop-portal(-gnome)?$"


def kill_portal():
    """Kills the desktop's portal and its GNOME backend, mid-answer or not."""
    assert subprocess.run(["pkill", "-KILL", "-f", PORTAL]).returncode == 0, "no portal"
    end_portal()


def end_portal():
    """Kills the portal and its backend where they run, and waits until they are gone."""
    subprocess.run(["pkill", "-KILL", "-f", PORTAL])
    assert wait_for(lambda: subprocess.run(["pgrep", "-f", PORTAL],
                                           capture_output=True).returncode != 0, timeout=10)


def screen_cast_nodes():
    """PipeWire's ids of the compositor's screen-cast streams (mutter's are output streams)."""
    out = subprocess.run(["pw-cli", "ls", "Node"], capture_output=True, text=True,
                         check=True).stdout
    nodes = []
    for block in re.split(r"\n(?=\s*id \d+)", out):
        match = re.search(r"id (\d+)", block)
        if match and "Stream/Output/Video" in block:
            nodes.append(match.group(1))
    return nodes


if __name__ == "__main__":
    unittest.main()
