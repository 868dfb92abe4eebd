"""A stand-in for the desktop portal's screen-cast backend on the session bus
(tests/gnome_portal_test.py), for a desktop that cannot cast yet: every
CreateSession answers 2, "ended another way", as a portal not ready or a
compositor that cannot stream answers; its properties are those of GNOME's
backend. It takes its name only where nobody holds it and gives it up to
nobody (the real backend, which the bus starts when the name is next asked
for, comes back once this one ends). Prints "ready" once it serves, else
"taken", and a line "CreateSession" for each call.

    python3 screencast_backend_standin.py NAME"""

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


class Backend(dbus.service.Object):
    @dbus.service.method(SCREEN_CAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session, app_id, options):
        print("CreateSession", flush=True)
        return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(PROPERTIES if interface == SCREEN_CAST else {}, signature="sv")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    try:
        name = dbus.service.BusName(sys.argv[1], bus, allow_replacement=False,
                                    replace_existing=False, do_not_queue=True)
    except dbus.exceptions.NameExistsException:
        print("taken", flush=True)
        return 1
    Backend(bus, PATH)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name
    return 0


if __name__ == "__main__":
    sys.exit(main())
