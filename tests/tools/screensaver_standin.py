"""A python-dbusmock template standing in for a desktop's screensaver service
on the session bus (tests/lock_test.py): GetActive and the ActiveChanged
signal of the interface named QUENFOLD_SCREENSAVER, served at
QUENFOLD_SCREENSAVER_PATH, and its signal sent from
QUENFOLD_SCREENSAVER_SIGNAL_PATH, as is KDE Plasma's AboutToLock (on
org.kde.screensaver), which its locker sends before it says active. Loaded as a template, so that GetActive
answers from the first call the service gets:
python3 -m dbusmock --template tests/tools/screensaver_standin.py
    --parameters '{"active": true}'"""

import os

import dbus

BUS_NAME = os.environ["QUENFOLD_SCREENSAVER"]
MAIN_IFACE = BUS_NAME
MAIN_OBJ = os.environ["QUENFOLD_SCREENSAVER_PATH"]
SIGNAL_OBJ = os.environ.get("QUENFOLD_SCREENSAVER_SIGNAL_PATH", MAIN_OBJ)
SYSTEM_BUS = False


def load(mock, parameters):
    mock.active = bool(parameters.get("active", False))
    mock.AddMethods(MAIN_IFACE, [
        ("GetActive", "", "b", "ret = self.active"),
        # What the desktop's locker does: its word, then the signal.
        ("StandInSetActive", "b", "",
         "self.active = args[0]; "
         "objects[%r].EmitSignal(%r, 'ActiveChanged', 'b', [args[0]])" % (SIGNAL_OBJ, MAIN_IFACE)),
        ("StandInAboutToLock", "", "",
         "objects[%r].EmitSignal('org.kde.screensaver', 'AboutToLock', '', [])" % SIGNAL_OBJ),
    ])
    if SIGNAL_OBJ != MAIN_OBJ:
        mock.AddObject(SIGNAL_OBJ, MAIN_IFACE, dbus.Dictionary({}, signature="sv"),
                       dbus.Array([], signature="(ssss)"))
