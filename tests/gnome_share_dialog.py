"""GNOME's screen-share question, read and answered through its accessibility
tree, as someone with a screen reader would answer it.

The portal's GNOME backend draws the question with GTK 4, which puts every
window on the session's accessibility bus (at-spi: the bus's launcher and
registry are D-Bus services of the session, started when GTK asks for them).
The question differs from release to release: GNOME 43 titles it "Screen
Share", leaves its monitor unchosen and starts the focus on a "Remember this
selection" box; GNOME 48 titles it "Share Screen", has its one monitor chosen
already and starts the focus where its parent window decides. So nothing here
depends on the title or on where the focus starts: the question is the
backend's window, a monitor is chosen only when none is, and Share is pressed
through the button's own action. A "Remember this selection" box (43 shows
one always, both when the program asks to be remembered) is left as it is.
The buttons are found by their English names: the session runs in the C
locale (tests/linux_tests.cmake)."""

from gi.repository import Gio, GLib

from accessibility import (Atspi, application, button, buttons, descendants, has, press,
                           readable, windows)
from program_test import wait_for

BACKEND = "org.freedesktop.impl.portal.desktop.gnome"


def backend_pid():
    """The process of the portal's GNOME backend on the session bus; None
    while it has none (the bus starts it anew for the next question)."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    try:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                              GLib.Variant("(s)", (BACKEND,)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, 5000)
    except GLib.Error:
        return None
    return reply.unpack()[0]


def monitor_names():
    """The names the compositor gives its monitors, as the question shows them."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None, None,
                          Gio.DBusCallFlags.NONE, 5000)
    _serial, monitors, _layout, _properties = reply.unpack()
    return {properties.get("display-name") for _spec, _modes, properties in monitors}


class ShareDialog:
    """The screen-share questions of this session's portal backend."""

    def _window(self):
        app = application(backend_pid())
        open_ = windows(app) if app is not None else []
        assert len(open_) <= 1, "more than one question open"
        return open_[0] if open_ else None

    def window(self):
        """The backend's open question, None while there is none (or while it
        was going as it was read)."""
        return readable(self._window)

    def monitors(self, window):
        """The question's choices of a monitor: what bears a monitor's name
        (on 43 a row of a list, on 48 and 50 a toggle button), not its label."""
        names = monitor_names()
        return [a for a in descendants(window)
                if a.get_name() in names and a.get_role() != Atspi.Role.LABEL]

    def _showing_monitors(self):
        window = self.window()
        return window if window is not None and readable(self.monitors, window) else None

    def wait_open(self, timeout=20):
        """The question once it shows its monitors (it lists them a moment
        after it opens); None if it never did."""
        return wait_for(self._showing_monitors, timeout=timeout, step=0.2)

    def share(self, timeout=20):
        """Answers the open question with Share: a monitor chosen if none is,
        then Share pressed; False if no question showed its monitors. The
        caller sees the question close elsewhere (in the shots that follow):
        GNOME's backend has ended just after Share (on a NULL object path;
        48, and 43 under load) while the tree was read as its window went,
        and no shot followed. The cause was not pinned
        down; leaving the tree alone then costs nothing."""
        window = self.wait_open(timeout)
        if window is None:
            return False
        monitors = self.monitors(window)
        if not any(chosen(m) for m in monitors):
            choose(monitors[0])
            assert wait_for(lambda: chosen(monitors[0]), timeout=5), \
                "the monitor would not be chosen"
        share = button(window, "Share")
        # The question enables Share a moment after a monitor is chosen.
        assert wait_for(lambda: has(share, Atspi.StateType.SENSITIVE), timeout=10), \
            "Share stayed disabled with a monitor chosen"
        return press(share)

    def cancel(self, timeout=20):
        """Answers the open question with Cancel; False if no question showed
        its monitors."""
        window = self.wait_open(timeout)
        return window is not None and press(button(window, "Cancel"))

    def describe(self):
        """What the open question shows, for a failure's message."""
        window = self.window()
        if window is None:
            return "no question open"
        return readable(lambda: f"{window.get_name()!r}: " + ", ".join(
            f"{b.get_role_name()} {b.get_name()!r}" for b in buttons(window))) or "gone"


def chosen(monitor):
    return any(has(monitor, state) for state in (Atspi.StateType.SELECTED,
                                                  Atspi.StateType.PRESSED,
                                                  Atspi.StateType.CHECKED))


def choose(monitor):
    """Chooses a monitor: a row through its list's selection, a button by pressing it."""
    if has(monitor, Atspi.StateType.SELECTABLE):
        Atspi.Selection.select_child(monitor.get_parent(), monitor.get_index_in_parent())
    else:
        press(monitor)
