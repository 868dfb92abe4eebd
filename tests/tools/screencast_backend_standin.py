"""A stand-in for the desktop portal's screen-cast backend on the session bus
(tests/gnome_portal_test.py). For a desktop that cannot cast yet, every
CreateSession answers 2, "ended another way", as a portal not ready or a
compositor that cannot stream answers. With `cast FILE`, every session
starts unasked and casts the monitors FILE lists when Start comes, a line
"NODE X Y WIDTH HEIGHT" each (PipeWire nodes of the test's own, at their
places in the layout): the file may change between sessions, as a layout
does. Its properties are those of GNOME's backend. It takes its name only
where nobody holds it and gives it up to nobody (the real backend, which the
bus starts when the name is next asked for, comes back once this one ends).
Prints "ready" once it serves, else "taken", and a line "CreateSession" and
"Start" for each call.

    python3 screencast_backend_standin.py NAME [cast FILE]"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.impl.portal.ScreenCast"
# Monitors and windows, the pointer any way, restore tokens.
PROPERTIES = {"AvailableSourceTypes": dbus.UInt32(3), "AvailableCursorModes": dbus.UInt32(7),
              "version": dbus.UInt32(4)}
MONITOR = 1


def no_results():
    return dbus.Dictionary({}, signature="sv")


class Backend(dbus.service.Object):
    def __init__(self, bus, layout):
        super().__init__(bus, PATH)
        self.layout = layout

    @dbus.service.method(SCREEN_CAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session, app_id, options):
        print("CreateSession", flush=True)
        return dbus.UInt32(0 if self.layout else 2), no_results()

    @dbus.service.method(SCREEN_CAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, handle, session, app_id, options):
        return dbus.UInt32(0), no_results()

    @dbus.service.method(SCREEN_CAST, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, handle, session, app_id, parent_window, options):
        print("Start", flush=True)
        streams = []
        with open(self.layout) as f:
            for line in f:
                node, x, y, width, height = (int(word) for word in line.split())
                streams.append(dbus.Struct((dbus.UInt32(node), dbus.Dictionary({
                    "position": dbus.Struct((dbus.Int32(x), dbus.Int32(y))),
                    "size": dbus.Struct((dbus.Int32(width), dbus.Int32(height))),
                    "source_type": dbus.UInt32(MONITOR)}, signature="sv"))))
        return dbus.UInt32(0), dbus.Dictionary(
            {"streams": dbus.Array(streams, signature="(ua{sv})")}, signature="sv")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(PROPERTIES if interface == SCREEN_CAST else {}, signature="sv")


def main():
    layout = sys.argv[3] if len(sys.argv) == 4 and sys.argv[2] == "cast" else None
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    try:
        name = dbus.service.BusName(sys.argv[1], bus, allow_replacement=False,
                                    replace_existing=False, do_not_queue=True)
    except dbus.exceptions.NameExistsException:
        print("taken", flush=True)
        return 1
    Backend(bus, layout)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name
    return 0


if __name__ == "__main__":
    sys.exit(main())
