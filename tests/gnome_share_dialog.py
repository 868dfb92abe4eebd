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

import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from program_test import wait_for  # noqa: E402

BACKEND = "org.freedesktop.impl.portal.desktop.gnome"
WINDOWS = (Atspi.Role.FRAME, Atspi.Role.DIALOG, Atspi.Role.WINDOW)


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


def has(accessible, state):
    return accessible.get_state_set().contains(state)


def descendants(accessible):
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield child
            yield from descendants(child)


def button_text(button):
    # GTK 4.8 names a button whose label has a mnemonic by both forms of the
    # label ("_Share Share"); later releases by the label alone.
    words = set(button.get_name().replace("_", "").split())
    return words.pop() if len(words) == 1 else button.get_name()


def action_name(accessible, i):
    # The binding's name for atspi_action_get_name, which newer at-spi marks
    # deprecated though it is the call to use.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return Atspi.Action.get_action_name(accessible, i)


def press(accessible):
    """Runs the accessible's own activation (a button's "click")."""
    for i in range(Atspi.Action.get_n_actions(accessible)):
        if action_name(accessible, i) in ("click", "activate", "press"):
            return Atspi.Action.do_action(accessible, i)
    raise AssertionError(f"nothing to press on {accessible.get_role_name()} "
                         f"{accessible.get_name()!r}")


class ShareDialog:
    """The screen-share questions of this session's portal backend."""

    def _application(self):
        pid = backend_pid()
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if pid is not None and app is not None and app.get_process_id() == pid:
                    return app
            except GLib.Error:
                pass  # an application gone since the registry listed it
        return None

    def window(self):
        """The backend's open question, None while there is none."""
        app = self._application()
        if app is None:
            return None
        open_ = []
        for i in range(app.get_child_count()):
            window = app.get_child_at_index(i)
            try:
                if window is not None and window.get_role() in WINDOWS and has(
                        window, Atspi.StateType.VISIBLE):
                    open_.append(window)
            except GLib.Error:
                pass  # a window closed since its application listed it
        assert len(open_) <= 1, "more than one question open"
        return open_[0] if open_ else None

    def monitors(self, window):
        """The question's choices of a monitor: what bears a monitor's name
        (on 43 a row of a list, on 48 a toggle button), not its label."""
        names = monitor_names()
        return [a for a in descendants(window)
                if a.get_name() in names and a.get_role() != Atspi.Role.LABEL]

    def button(self, window, text):
        buttons = [a for a in descendants(window) if a.get_role() == Atspi.Role.PUSH_BUTTON]
        for button in buttons:
            if button_text(button) == text:
                return button
        raise AssertionError(f"no {text} button among {[b.get_name() for b in buttons]}")

    def _showing_monitors(self):
        window = self.window()
        try:
            return window if window is not None and self.monitors(window) else None
        except GLib.Error:
            return None  # closed while being read

    def wait_open(self, timeout=20):
        """The question once it shows its monitors (it lists them a moment
        after it opens); None if it never did."""
        return wait_for(self._showing_monitors, timeout=timeout, step=0.2)

    def share(self, timeout=20):
        """Answers the open question with Share: a monitor chosen if none is,
        then Share pressed; False if no question showed its monitors. The
        caller sees the question close elsewhere: GNOME 48's backend once
        ended just after Share (on a NULL object path) while the tree was
        read as its window went. The cause was not pinned down; leaving the
        tree alone then costs nothing."""
        window = self.wait_open(timeout)
        if window is None:
            return False
        monitors = self.monitors(window)
        if not any(chosen(m) for m in monitors):
            choose(monitors[0])
            assert wait_for(lambda: chosen(monitors[0]), timeout=5), \
                "the monitor would not be chosen"
        share = self.button(window, "Share")
        # The question enables Share a moment after a monitor is chosen.
        assert wait_for(lambda: has(share, Atspi.StateType.SENSITIVE), timeout=10), \
            "Share stayed disabled with a monitor chosen"
        return press(share)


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
