"""The GNOME shell of scripts/with-gnome-shell.sh, as a person meets it: its
lock screen, locked through org.gnome.ScreenSaver as the shell's shortcut and
idle timeout lock it and unlocked through the stand-in logind session's
Unlock signal (`loginctl unlock-session`), since nobody types a password into
its greeter here; the Stop of its screen-sharing indicator in the top bar;
and what the desktop says on its buses meanwhile, heard as it is sent
(Events)."""

import os
import re
import subprocess
import threading
import time

SCREENSAVER = ("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver")


def gdbus(bus, dest, path, method, *args, timeout=60):
    return subprocess.run(["gdbus", "call", "--" + bus, "--timeout", str(timeout), "--dest", dest,
                           "--object-path", path, "--method", method, *args],
                          capture_output=True, text=True, check=True,
                          timeout=timeout + 30).stdout.strip()


def lock():
    """Locks the screen; the shell answers once its lock screen is shown."""
    gdbus("session", *SCREENSAVER, "org.gnome.ScreenSaver.Lock", timeout=120)


def unlock():
    gdbus("system", "org.freedesktop.login1", os.environ["QUENFOLD_LOGIN_SESSION"],
          "org.freedesktop.login1.Session.Unlock")


def active():
    """The screensaver's word: True while the lock screen is up."""
    return "true" in gdbus("session", *SCREENSAVER, "org.gnome.ScreenSaver.GetActive")


def shell(script):
    """What the shell's Eval answers for a line of its JavaScript (the shell
    runs with --unsafe-mode); raises where the script failed."""
    out = gdbus("session", "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Eval", script)
    match = re.fullmatch(r"\((true|false), '(.*)'\)", out, re.S)
    assert match and match.group(1) == "true", f"{script}: {out}"
    return match.group(2)


def press_stop_sharing():
    """What a click on the top bar's screen-sharing indicator runs: every
    screen cast the shell knows of is stopped."""
    shell("Main.panel.statusArea.screenSharing._stopSharing()")


def mode():
    """The shell's session mode: "user", or "unlock-dialog" in the lock screen."""
    return shell("Main.sessionMode.currentMode").strip('"')


class Events:
    """What the desktop sends on the session and system buses, and what
    PipeWire's nodes do, each with the time it was heard: the portal's and
    mutter's sessions closing, the screensaver's ActiveChanged, the login
    session's LockedHint, the portal backend's Start, the casts' nodes coming
    and going."""

    SESSION_RULES = [
        "type='signal',interface='org.freedesktop.portal.Session'",
        "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
        "type='signal',interface='org.gnome.ScreenSaver'",
        "type='signal',interface='org.gnome.Mutter.ScreenCast.Session'",
        "type='signal',interface='org.gnome.Mutter.RemoteDesktop.Session'",
        "type='method_call',interface='org.freedesktop.impl.portal.ScreenCast'",
        "type='method_call',interface='org.freedesktop.portal.ScreenCast'",
        "type='method_call',interface='org.gnome.Mutter.ScreenCast'",
        "type='method_call',interface='org.gnome.Mutter.ScreenCast.Session'",
        "type='error'",
    ]
    SYSTEM_RULES = [
        "type='signal',interface='org.freedesktop.DBus.Properties',"
        "path_namespace='/org/freedesktop/login1/session'",
        "type='signal',interface='org.freedesktop.login1.Session'",
    ]

    def __init__(self, ignore=()):
        # Unique bus names whose calls, answers and errors are left out (a
        # prober's own).
        self.ignore = set(ignore)
        self.lock = threading.Lock()
        self.heard = []  # (time, where, what)
        self.processes = []
        self._watch(["dbus-monitor", "--session", *self.SESSION_RULES], self._dbus, "session")
        self._watch(["dbus-monitor", "--system", *self.SYSTEM_RULES], self._dbus, "system")
        self._watch(["pw-mon", "-N"], self._pipewire, "pipewire")

    def _watch(self, argv, reader, where):
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True, bufsize=1)
        self.processes.append(process)
        threading.Thread(target=reader, args=(process.stdout, where), daemon=True).start()

    def add(self, when, where, what):
        with self.lock:
            self.heard.append((when, where, what))

    def _dbus(self, stream, where):
        # A message is a header line and its arguments, indented.
        header, args = None, []

        def flush():
            if header is None:
                return
            kind, stamp, rest = header
            fields = {k: v.rstrip(";") for k, v in re.findall(r"(\w+)=(\S+)", rest)}
            if {fields.get("sender"), fields.get("destination")} & self.ignore:
                return
            what = " ".join(filter(None, [kind, fields.get("interface", ""),
                                          fields.get("member", fields.get("error_name", "")),
                                          fields.get("path", ""),
                                          "from " + fields.get("sender", "?")]))
            detail = " ".join(a.strip() for a in args)[:300]
            self.add(float(stamp), where, f"{what} {detail}".strip())

        for line in stream:
            match = re.match(r"^(signal|method call|error|method return) time=([\d.]+) (.*)", line)
            if match:
                flush()
                header, args = match.groups(), []
            elif header is not None and line.startswith("   "):
                args.append(line)
        flush()

    def _pipewire(self, stream, where):
        # pw-mon prints an object's id and type on lines of their own after
        # "added:" or "removed:"; a node's media.class among its properties.
        event, ident, kind = None, None, None
        for line in stream:
            now = time.time()
            text = line.strip()
            if text in ("added:", "removed:"):
                event, ident, kind = text[:-1], None, None
            elif text.startswith("id:") and event:
                ident = text.split()[1]
                if event == "removed":
                    self.add(now, where, f"removed id {ident}")
                    event = None
            elif text.startswith("type:") and event == "added":
                kind = text.split()[1]
            elif "media.class" in text and event == "added" and "Video" in text:
                self.add(now, where, f"added {kind} id {ident} {text}")
                event = None

    def since(self, start):
        with self.lock:
            return sorted(e for e in self.heard if e[0] >= start)

    def close(self):
        for process in self.processes:
            process.kill()
            process.wait()
