"""A python-dbusmock template standing in for GDM's manager on a system bus of
a session's own (scripts/with-gnome-shell.sh): GNOME Shell builds its lock
screen only where a display manager answers the Version of
org.gnome.DisplayManager.Manager with 3.5.91 or later (its LoginManager's
canLock), and asks it nothing else to lock and unlock.
python3 -m dbusmock --system --template tests/tools/gdm_standin.py"""

BUS_NAME = "org.gnome.DisplayManager"
MAIN_OBJ = "/org/gnome/DisplayManager/Manager"
MAIN_IFACE = "org.gnome.DisplayManager.Manager"
SYSTEM_BUS = True


def load(mock, _parameters):
    mock.AddProperties(MAIN_IFACE, {"Version": "43.0"})
