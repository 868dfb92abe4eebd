"""A python-dbusmock template standing in for logind on a system bus of a
session's own (scripts/with-kde.sh --lock-screen, scripts/with-gnome-shell.sh,
whose shell finds c1 through XDG_SESSION_ID and GetSession): dbusmock's logind template
with one active session, c1, that every process belongs to. KDE Plasma's
locker finds its session through GetSessionByPID, which dbusmock's template
lacks, and the program through GetSession("auto"); both name c1. The session
answers as logind's does: Lock and Unlock send its Lock and Unlock signals,
which the locker obeys (`loginctl unlock-session`), and SetLockedHint changes
its LockedHint.
python3 -m dbusmock --system --template tests/tools/logind_standin.py"""

import os

import dbus
# Every method of dbusmock's template, which AddTemplate finds among this
# module's names.
from dbusmock.templates.logind import *  # noqa: F401,F403 pylint: disable=wildcard-import
from dbusmock.templates import logind

BUS_NAME = logind.BUS_NAME
MAIN_OBJ = logind.MAIN_OBJ
MAIN_IFACE = logind.MAIN_IFACE
SYSTEM_BUS = True


def load(mock, parameters):
    logind.load(mock, parameters)
    session = mock.AddSession("c1", "seat0", dbus.UInt32(os.getuid()), "quenfold", True)
    mock.AddMethods(MAIN_IFACE, [
        ("GetSession", "s", "o", "ret = %r" % session),
        ("GetSessionByPID", "u", "o", "ret = %r" % session),
    ])
