"""Programs read and driven through their accessibility trees (at-spi, through
Debian's Python and its gi module), as someone with a screen reader would:
GNOME's own windows (GTK 4) and the program's (Qt's bridge, on when the
program runs with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).

A tree changes under its reader: a window closes, an application ends (the
portal's backend is started anew for each question), between listing a part
and asking it something. at-spi then answers with a GLib.Error ("The
application no longer exists", "Unknown method"...). Every reader here
takes that for "not there (yet)": `readable` turns it into None."""

import re
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from program_test import wait_for  # noqa: E402

# The program's buttons by their names (the design's captions), and its
# message box's one button.
START, STOP, HELP, EXIT, OK = "开始屏幕捕捉", "停止屏幕捕捉", "帮助·关于", "退  出", "确定"

# GTK up to 4.18 and Qt call a button a push button; GTK 4.20 (GNOME 50) a
# button, by a name older at-spi has no role for.
BUTTONS = ("push button", "button")


def readable(read, *args):
    """What read(*args) answers, None where the tree changed under it."""
    try:
        return read(*args)
    except GLib.Error:
        return None


def application(pid):
    """The application of a process on the accessibility bus, None while it
    has none there."""
    if pid is None:
        return None
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and readable(app.get_process_id) == pid:
            return app
    return None


def windows(app):
    """The application's visible windows: its children, whatever role their
    toolkit gives them (Qt calls a window that is a plain widget a filler).
    Raises GLib.Error where the application is gone."""
    found = []
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is not None and readable(has, window, Atspi.StateType.VISIBLE):
            found.append(window)
    return found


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
    # label ("_Share Share"); later releases, and Qt, by the label alone.
    words = set(button.get_name().replace("_", "").split())
    return words.pop() if len(words) == 1 else button.get_name()


def buttons(accessible):
    return [a for a in descendants(accessible) if a.get_role_name() in BUTTONS]


def button(accessible, text):
    """The button of that text below the accessible; AssertionError where
    there is none."""
    found = buttons(accessible)
    for b in found:
        if button_text(b) == text:
            return b
    raise AssertionError(f"no {text} button among {[b.get_name() for b in found]}")


def action_name(accessible, i):
    # The binding's name for atspi_action_get_name, which newer at-spi marks
    # deprecated though it is the call to use.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return Atspi.Action.get_action_name(accessible, i)


def press(accessible):
    """Runs the accessible's own activation: a button's "click" (GTK) or
    "Press" (Qt)."""
    for i in range(Atspi.Action.get_n_actions(accessible)):
        if action_name(accessible, i).lower() in ("click", "activate", "press"):
            return Atspi.Action.do_action(accessible, i)
    raise AssertionError(f"nothing to press on {accessible.get_role_name()} "
                         f"{accessible.get_name()!r}")


class AccessibleControls:
    """A program_test.Program driven through its own accessibility tree,
    which Qt offers once told to: its buttons pressed through their own
    action, its interval typed into the field, its message box answered."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    def start(self, args=()):
        super().start(args)
        assert wait_for(self.main_window, timeout=30), \
            "the main window is not on the accessibility bus"
        return self

    def _windows(self, title):
        app = application(self.process.pid)
        return [w for w in windows(app) if re.search(title, w.get_name())] if app else []

    def main_window(self):
        found = readable(self._windows, "^Quenfold  By Tavisk ")
        return found[0] if found else None

    def _button(self, name):
        window = self.main_window()
        if window is None:
            return None
        try:
            return button(window, name)
        except (AssertionError, GLib.Error):
            return None

    def press(self, name):
        # The window's tree may be read between two states (GNOME 50 once
        # answered no window at all): read again until it answers.
        found = wait_for(lambda: self._button(name), timeout=10)
        assert found, f"no {name} button in the main window"
        press(found)

    def type_interval(self, text):
        window = wait_for(self.main_window, timeout=10)
        assert window, "the main window is not on the accessibility bus"
        # Of the window's two fields, the interval's is the upper one.
        fields = [a for a in descendants(window)
                  if a.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)]
        field = min(fields, key=lambda f: f.get_position(Atspi.CoordType.SCREEN).y)
        Atspi.EditableText.set_text_contents(field, text)
        typed = Atspi.Text.get_text(field, 0, -1)
        assert typed == text, f"the interval field holds {typed!r}, not {text!r}"

    def answer_box(self):
        """Presses the program's message box's button once it shows; False if
        none did."""
        box = wait_for(lambda: readable(self._windows, "^Quenfold$"), timeout=10)
        if not box:
            return False
        press(button(box[0], OK))
        return True
