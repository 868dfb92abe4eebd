"""What a GNOME shell that is not headless sends while the real program shares
the screen, in order and with times: at a lock, at the unlock, and at the two
Stops of the desktop without a lock (the top bar indicator's, and the casts'
PipeWire nodes destroyed). Around the unlock mutter is asked for a screen-cast
session again and again (org.gnome.Mutter.ScreenCast.CreateSession), which
it refuses while its remote access is inhibited: the timeline shows from when
it takes one again. Run in the session, from tests/:

    bash ../scripts/with-gnome-shell.sh /usr/bin/python3 tools/gnome_lock_timeline.py [SCREENSHOT.png]

The program answers the share question once; where the desktop asks again,
the question is answered again, so that every phase starts with the screen
shared."""

import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from gi.repository import Gio, GLib  # noqa: E402

from accessibility import EXIT, START  # noqa: E402
from gnome_portal_test import AccessibleProgram, PortalQuestions, stop_sharing  # noqa: E402
from gnome_share_dialog import ShareDialog  # noqa: E402
from gnome_shell import Events, active, lock, mode, press_stop_sharing, unlock  # noqa: E402
from program_test import wait_for  # noqa: E402


class MutterProbe:
    """Asks mutter for a screen-cast session every tenth of a second and
    closes each one it gets; what it answered is an event when it changes."""

    def __init__(self, events):
        self.events = events
        self.running = True
        self.bus = private_bus()
        # Its calls would drown the rest.
        events.ignore.add(self.bus.get_unique_name())
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        last, last_refused = None, None
        while self.running:
            sent = time.time()
            try:
                path = self.bus.call_sync(
                    "org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                    "org.gnome.Mutter.ScreenCast", "CreateSession",
                    GLib.Variant("(a{sv})", ({},)), GLib.VariantType("(o)"),
                    Gio.DBusCallFlags.NONE, 10000).unpack()[0]
                answer = "taken"
                PROBED.add(path)
                self.bus.call_sync("org.gnome.Mutter.ScreenCast", path,
                                   "org.gnome.Mutter.ScreenCast.Session", "Stop", None, None,
                                   Gio.DBusCallFlags.NONE, 10000)
            except GLib.Error as e:
                answer = "refused: " + e.message
                last_refused = time.time()
            if answer != last:
                # The change lies between the last refusal's answer and the
                # sending of the first call taken.
                if answer == "taken" and last_refused:
                    self.events.add(last_refused, "probe", "mutter CreateSession refused "
                                     "(the last refusal, as answered)")
                self.events.add(sent, "probe", "mutter CreateSession " + answer +
                                 (" (as sent)" if answer == "taken" else ""))
                last = answer
            time.sleep(0.1)

    def stop(self):
        self.running = False
        self.thread.join()


def private_bus():
    """A connection of its own to the session bus, with a unique name of its own."""
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(os.environ["DBUS_SESSION_BUS_ADDRESS"], flags,
                                                   None, None)


class PortalClient:
    """A bare ScreenCast portal client: one session at a time, a monitor,
    persist_mode 2, the restore token it is handed."""

    PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")

    def __init__(self):
        self.bus = private_bus()
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.count = 0

    def _request(self, method, args, options, meanwhile=None, timeout=120):
        self.count += 1
        token = f"probe{self.count}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        answer = []
        sub = self.bus.signal_subscribe(None, "org.freedesktop.portal.Request", "Response", path,
                                        None, Gio.DBusSignalFlags.NONE,
                                        lambda *a: answer.append(a[5].unpack()))
        options = dict(options, handle_token=GLib.Variant("s", token))
        try:
            self.bus.call_sync(*self.PORTAL, "org.freedesktop.portal.ScreenCast", method,
                               GLib.Variant(f"({args[0]}a{{sv}})", (*args[1:], options)), None,
                               Gio.DBusCallFlags.NONE, 30000)
        except GLib.Error as e:
            return None, e.message
        if meanwhile:
            meanwhile()
        deadline = time.monotonic() + timeout
        context = GLib.MainContext.default()
        while not answer and time.monotonic() < deadline:
            context.iteration(False)
            time.sleep(0.02)
        self.bus.signal_unsubscribe(sub)
        return answer[0] if answer else (None, "no answer")

    def session(self, token, events, on_start=None):
        """Opens a session with the token (or none); (Start's response code,
        the restore token it answered, the session's handle)."""
        self.count += 1
        code, results = self._request("CreateSession", ("",), {
            "session_handle_token": GLib.Variant("s", f"probesession{self.count}")})
        if code != 0:
            return code, None, None
        handle = results["session_handle"]
        options = {"types": GLib.Variant("u", 1), "persist_mode": GLib.Variant("u", 2)}
        if token:
            options["restore_token"] = GLib.Variant("s", token)
        code, _ = self._request("SelectSources", ("o", handle), options)
        if code != 0:
            return code, None, handle
        code, results = self._request("Start", ("os", handle, ""), {}, meanwhile=on_start)
        note(events, f"portal client: Start answered {code} with "
                     f"{sorted(results) if isinstance(results, dict) else results}")
        return code, (results.get("restore_token") if isinstance(results, dict) else None), handle

    def close(self, handle):
        try:
            self.bus.call_sync(self.PORTAL[0], handle, "org.freedesktop.portal.Session", "Close",
                               None, None, Gio.DBusCallFlags.NONE, 30000)
        except GLib.Error:
            pass


def note(events, what):
    events.add(time.time(), "test", what)


# mutter's sessions the probe made: their Closed is the probe's own doing.
PROBED = set()


def stand_in_calls():
    """What the logind stand-in was asked, with the times dbusmock logs."""
    calls = []
    with open(os.environ["QUENFOLD_SESSION_LOG"], errors="replace") as log:
        for line in log:
            match = re.match(r"^(\d{10}\.\d+) (SetLockedHint .*|Unlock|Lock)$", line.rstrip())
            if match:
                calls.append((float(match.group(1)), "logind", "stand-in asked " + match.group(2)))
    return calls


def show(events, title, start, end=None):
    print(f"\n== {title} (seconds from the first line)")
    merged = sorted(events.since(start) + [c for c in stand_in_calls() if c[0] >= start])
    for when, where, what in merged:
        if end is not None and when > end:
            break
        if any(what.endswith(" " + path) or (path + " ") in what for path in PROBED):
            continue
        print(f"{when - start:8.3f}  {where:8}  {what}")


def portal_phase(events, questions, dialog):
    """A bare portal client's restore token across a lock: first with nothing
    asked of the portal while locked, then with a session asked for while
    locked."""
    client = PortalClient()
    start = time.time()

    def watch(what, share):
        def meanwhile():
            asked = questions.asked()
            if dialog.wait_open(timeout=15):
                note(events, f"{what}: the question is open ({questions.asked() - asked} "
                             f"new Starts of the backend): answered {'Share' if share else 'Cancel'}")
                dialog.share() if share else dialog.cancel()
            else:
                note(events, f"{what}: no question in 15 s")
        return meanwhile

    def locked_and_unlocked(during=None):
        note(events, "Lock called")
        lock()
        note(events, "Lock answered")
        time.sleep(5)
        result = during() if during else None
        note(events, "Unlock sent")
        unlock()
        wait_for(lambda: not active(), timeout=60)
        note(events, "GetActive false")
        return result

    note(events, "portal client: first session, no token")
    code, token, handle = client.session(None, events, on_start=watch("first", True))
    note(events, f"portal client: shared ({code}), token {token}")
    locked_and_unlocked()
    note(events, "portal client: after the unlock, the token of the session the lock closed")
    code, token2, handle = client.session(token, events, on_start=watch("after the unlock", True))
    note(events, f"portal client: after the unlock Start {code}, token {token2}")
    show(events, "a bare portal client: nothing asked while locked", start)

    start = time.time()
    token = token2 or token

    def while_locked():
        note(events, "portal client: a session while locked, with the token")
        code, t, h = client.session(token, events, on_start=watch("while locked", False))
        note(events, f"portal client: while locked Start {code}, token {t}")
        return t

    locked_token = locked_and_unlocked(while_locked)
    for name, t in [("the token the locked Start answered", locked_token), ("the token", token)]:
        if not t:
            continue
        note(events, f"portal client: after the unlock, with {name}")
        code, new_token, handle = client.session(t, events,
                                                 on_start=watch("after the unlock", False))
        note(events, f"portal client: after the unlock Start {code}, token {new_token}")
    show(events, "a bare portal client: a session asked for while locked", start)


def owners(events):
    """Who is who among the senders."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    print("\n== owners of the names")
    for name in ["org.gnome.Shell", "org.gnome.ScreenSaver", "org.gnome.Mutter.ScreenCast",
                 "org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gnome"]:
        try:
            owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetNameOwner", GLib.Variant("(s)", (name,)),
                                  None, Gio.DBusCallFlags.NONE, 5000).unpack()[0]
        except GLib.Error:
            owner = "none"
        print(f"{name}: {owner}")
    # dbusmock logs each call it answers with its time.
    print("\n== the logind stand-in's calls")
    with open(os.environ["QUENFOLD_SESSION_LOG"], errors="replace") as log:
        for line in log:
            if "LockedHint" in line or "Unlock" in line:
                print(line.rstrip()[:200])


def main():
    screenshot = sys.argv[1] if len(sys.argv) > 1 else None
    events = Events()
    questions = PortalQuestions()
    dialog = ShareDialog()
    p = AccessibleProgram(env={"LC_ALL": "C"})
    p.env["XDG_STATE_HOME"] = os.path.join(p.root, "state")
    try:
        p.start()
        p.type_interval("0.5")

        def share_again(why):
            asked = questions.asked()
            if not dialog.wait_open(timeout=60):
                print(f"{why}: no question within 60 s (asked {asked} times so far)")
                return
            shots = len(p.shots())
            note(events, f"{why}: question open, answered Share")
            dialog.share()
            ok = wait_for(lambda: len(p.shots()) >= shots + 2, timeout=60)
            note(events, f"{why}: shots again" if ok else f"{why}: no shots after sharing")

        begin = time.time()
        note(events, "Start pressed")
        p.press(START)
        share_again("first share")
        show(events, "the first share", begin)

        # The lock.
        shots = len(p.shots())
        start = time.time()
        note(events, f"Lock called ({shots} shots so far, shell mode {mode()})")
        lock()
        note(events, f"Lock answered (active {active()})")
        probe = MutterProbe(events)
        time.sleep(12)
        note(events, f"12 s after the lock answered: {len(p.shots()) - shots} shots while locked, "
                     f"shell mode {mode()}, {questions.asked()} Starts of the backend")
        show(events, "lock", start)

        # The unlock.
        shots = len(p.shots())
        asked = questions.asked()
        start = time.time()
        note(events, "Unlock sent")
        unlock()
        wait_for(lambda: not active(), timeout=60)
        note(events, f"GetActive false, shell mode {mode()}")
        time.sleep(20)
        probe.stop()
        note(events, f"20 s later: {len(p.shots()) - shots} shots since the unlock, "
                     f"{questions.asked() - asked} new Starts of the backend, "
                     f"question open: {dialog.window() is not None}")
        if screenshot:
            subprocess.run(["import", "-display", os.environ["QUENFOLD_HOST_DISPLAY"], "-window",
                            "root", screenshot], check=False)
        show(events, "unlock", start)
        if dialog.window() is not None or len(p.shots()) == shots:
            share_again("after the unlock")

        for name, stop in [("Stop of the indicator", press_stop_sharing),
                           ("the casts' nodes destroyed", stop_sharing)]:
            shots = len(p.shots())
            asked = questions.asked()
            start = time.time()
            note(events, name)
            stop()
            time.sleep(10)
            note(events, f"10 s later: {len(p.shots()) - shots} shots, "
                         f"{questions.asked() - asked} new Starts of the backend, "
                         f"question open: {dialog.window() is not None}")
            show(events, name, start)
            share_again("after " + name)
        p.press(EXIT)
        p.ended_within(20)
        portal_phase(events, questions, dialog)
        owners(events)
    finally:
        p.close()
        questions.close()
        events.close()


if __name__ == "__main__":
    main()
