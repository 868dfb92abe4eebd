"""The Linux download (make dist) where nothing is installed: clean Debian 12,
13 and testing roots with only what a desktop has (tests/download/root.sh),
the tarball unpacked in a user's home folder there and the program started as
that user, on Xvfb, natively on a headless sway and on that sway's XWayland;
Start clicked, the first shot must land beside the program and show the
screen, and the program must have loaded its Qt from its own folder and no
project's libraries some from there and some from the system. Needs root
(chroot, mounts)."""

import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from program_test import wait_for
from wayland_test import near, pixels

DOWNLOAD = os.environ.get("QUENFOLD_DOWNLOAD", "")
HERE = os.path.dirname(os.path.abspath(__file__))
SUITES = ("bookworm", "trixie", "forky")  # Debian 12, 13 and testing
# The newest version of each the download may need, as the README's download
# section says: glibc 2.35 and GCC 12's C++ library.
FLOORS = {"GLIBC": (2, 35), "GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13)}
# The displays the program is tried on (tests/download/inside.sh), each in the
# root made for it: Xvfb, and headless sway without and with its XWayland.
SESSIONS = {"x11": "x11", "sway": "sway", "xwayland": "sway"}
# What each display shows where no window is.
BACKGROUND = {"x11": (255, 255, 255), "sway": (0x33, 0x66, 0x99), "xwayland": (0x33, 0x66, 0x99)}
# Qt's Wayland platform plugin: a generic one beside others up to Qt 6.10,
# one file from 6.11 on; the download has the one of the Qt it was built with.
WAYLAND_PLATFORM = ("platforms/libqwayland-generic.so", "platforms/libqwayland.so")
# The plugins each display needs, all of them the download's own.
PLUGINS = {
    "x11": ["platforms/libqxcb.so"],
    "sway": [WAYLAND_PLATFORM, "wayland-shell-integration/libxdg-shell.so"],
    "xwayland": ["platforms/libqxcb.so"],
}
# Projects whose libraries reach into one another's workings: libxkbcommon-x11
# into libxkbcommon's keymap and state, libX11-xcb into libX11's display, the
# X extensions' libraries into libxcb's connection, libwayland-cursor and -egl
# into libwayland-client's proxies, GLib's into GLib's. Each project's must
# come from one side, the download's folder or the system: a pair split
# between two releases crashes where they differ (Debian testing's libxkbcommon
# 1.13 under Debian 12's libxkbcommon-x11 1.5, at start on every X display).
# By the names of the libraries; xcb-util's (icccm, image, keysyms,
# render-util, util, cursor) are projects of their own on libxcb's public
# calls. PCRE2's libraries, one a character width, and GCC's runtime
# libraries (libgomp beside libstdc++) share no workings; two ICUs side by
# side (should a system library bring the system's) each call their own, by
# names that carry the version.
PROJECTS = {
    "Qt": r"libQt6",
    "xkbcommon": r"libxkb(common|registry)",
    "X11": r"libX11[.-]",
    "xcb": r"libxcb(-(composite|damage|dbe|dpms|dri2|dri3|ge|glx|present|randr|record|render|res|"
           r"screensaver|shape|shm|sync|xf86dri|xfixes|xinerama|xinput|xkb|xtest|xv|xvmc))?\.so",
    "wayland": r"libwayland-",
    "GLib": r"lib(glib|gobject|gio|gmodule|gthread)-2\.0\.so",
    "libglvnd": r"lib(GL|EGL|GLX|GLdispatch|OpenGL|GLESv1_CM|GLESv2)\.so",
    "libdrm": r"libdrm(_[a-z0-9]+)?\.so",
    "HarfBuzz": r"libharfbuzz",
    "libjpeg-turbo": r"lib(turbo)?jpeg\.so",
}
# Mounts of its own, then the root entered: its processes end with the script.
ENTER = ('mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && '
         'mount -t tmpfs tmpfs "$0/dev/shm" && mount -t tmpfs tmpfs "$0/tmp" && '
         'mount -t tmpfs tmpfs "$0/run" && '
         'exec chroot "$0" /bin/bash /inside.sh "$1" /download.tar.gz /out')

# The same, for tests/download/menu.sh.
ENTER_MENU = ENTER.replace('/inside.sh "$1"', '/menu.sh')
APP_ID = "cn.quenfold.Quenfold"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def make_roots():
    """The clean roots, made side by side where they are not made yet
    (downloading one while another unpacks); their tarballs by suite and
    flavour (x11, sway)."""
    started = time.monotonic()
    makers = {(suite, flavour): subprocess.Popen(
        ["bash", os.path.join(HERE, "download", "root.sh"), suite, flavour],
        stdout=subprocess.PIPE, text=True) for suite in SUITES for flavour in set(SESSIONS.values())}
    tarballs = {key: maker.communicate()[0].strip() for key, maker in makers.items()}
    failed = [key for key, maker in makers.items() if maker.returncode != 0]
    assert not failed, "no clean root for %s" % failed
    print("the clean roots in %.0f s" % (time.monotonic() - started), flush=True)
    return tarballs


def split(carried, system):
    """The projects with libraries among both carried and system (names or
    paths), each with its libraries on either side."""
    found = {}
    for project, pattern in PROJECTS.items():
        ours, theirs = ([p for p in paths if re.match(pattern, os.path.basename(p))]
                        for paths in (carried, system))
        if ours and theirs:
            found[project] = (sorted(ours), sorted(theirs))
    return found


def stem(name):
    """A library's name without its version: libQt6Core.so.6.4.2 is libQt6Core.so."""
    return name.split(".so")[0] + ".so"


class ProjectTableTest(unittest.TestCase):
    def test_project_table_tells_a_split(self):
        for carried, system, projects in (
                # Debian 12's under Debian testing's: the crash at start on X.
                (["libxkbcommon-x11.so.0"], ["/usr/lib/libxkbcommon.so.0"], ["xkbcommon"]),
                (["libX11-xcb.so.1"], ["/usr/lib/libX11.so.6"], ["X11"]),
                (["libxcb-xkb.so.1", "libxcb-icccm.so.4"], ["/usr/lib/libxcb.so.1"], ["xcb"]),
                (["libwayland-cursor.so.0"], ["/usr/lib/libwayland-client.so.0"], ["wayland"]),
                (["libQt6Core.so.6"], ["/usr/lib/libQt6Network.so.6"], ["Qt"]),
                # xcb-util's beside libxcb's, a name one word longer.
                (["libxcb-render-util.so.0", "libxcb-image.so.0", "libxcb-util.so.1", "libxcb-cursor.so.0"],
                 ["/usr/lib/libxcb.so.1", "/usr/lib/libxcb-render.so.0", "/usr/lib/libxcb-shm.so.0"], []),
                (["libX11-xcb.so.1", "libX11.so.6"], ["/usr/lib/libXau.so.6", "/usr/lib/libxcb.so.1"], []),
                (["libpcre2-16.so.0", "libgomp.so.1"],
                 ["/usr/lib/libpcre2-8.so.0", "/usr/lib/libstdc++.so.6"], []),
        ):
            with self.subTest(carried=carried, system=system):
                self.assertEqual(sorted(split(carried, system)), projects)


@unittest.skipUnless(os.geteuid() == 0, "needs root: the roots are entered with chroot")
class DownloadTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.isfile(DOWNLOAD), "no download at %r: make dist first" % DOWNLOAD)

    def test_sums_list_the_download(self):
        sums = os.path.join(os.path.dirname(DOWNLOAD), "SHA256SUMS")
        out = subprocess.run(["sha256sum", "--check", "--ignore-missing", sums],
                             cwd=os.path.dirname(DOWNLOAD), capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("%s: OK" % os.path.basename(DOWNLOAD), out.stdout)

    def test_needs_no_newer_c_libraries_than_the_readme_says(self):
        """The README promises the distributions of glibc 2.35 and GCC 12's C++
        library and later; a download made on a newer Debian breaks that."""
        work = tempfile.mkdtemp(prefix="quenfold-download-")
        self.addCleanup(shutil.rmtree, work)
        subprocess.run(["tar", "-xzf", DOWNLOAD, "-C", work], check=True)
        needed = {name: set() for name in FLOORS}
        for folder, _, names in os.walk(work):
            for name in names:
                path = os.path.join(folder, name)
                if (".so" in name or name == "Quenfold") and not os.path.islink(path):
                    symbols = subprocess.run(["objdump", "-T", path], capture_output=True,
                                             text=True, check=True).stdout
                    for version, number in re.findall(r"\b(GLIBC|GLIBCXX|CXXABI)_([0-9][0-9.]*)\b", symbols):
                        needed[version].add(tuple(map(int, number.split("."))))
        for version, floor in FLOORS.items():
            with self.subTest(version=version):
                self.assertLessEqual(max(needed[version], default=()), floor)

    def test_draws_its_title_bar_on_gnome_beside_the_systems_qt(self):
        """GNOME draws no title bars: the program's Qt draws one (bradient), and
        only beside its EGL buffer integration. Here, where Qt is installed too,
        nothing of it may be taken from the system."""
        work = tempfile.mkdtemp(prefix="quenfold-download-")
        self.addCleanup(shutil.rmtree, work)
        subprocess.run(["tar", "-xzf", DOWNLOAD, "-C", work], check=True)
        program = glob.glob(os.path.join(work, "*", "Quenfold"))[0]
        # Wayland windows: no X display.
        script = ('env -u DISPLAY "$0" >/dev/null 2>&1 & p=$!; for _ in $(seq 100); do '
                  'grep -q libbradient /proc/$p/maps && break; sleep 0.1; done; cat /proc/$p/maps')
        run = subprocess.run(["bash", os.path.join(HERE, "..", "scripts", "with-gnome.sh"),
                              "bash", "-c", script, program],
                             capture_output=True, text=True, timeout=300)
        mapped = {line.split()[-1] for line in run.stdout.splitlines() if ".so" in line}
        folder = os.path.dirname(program)
        self.assertIn(os.path.join(folder, "plugins/wayland-decoration-client/libbradient.so"), mapped,
                      run.stderr)
        self.assertEqual(sorted(p for p in mapped
                                if not p.startswith(folder + "/") and ("libQt6" in p or "/qt6/" in p)), [])

    def test_carries_no_library_of_a_project_it_leaves_to_the_system(self):
        """What the download's files ask for by name and it does not carry,
        the system gives; no project may be on both sides."""
        work = tempfile.mkdtemp(prefix="quenfold-download-")
        self.addCleanup(shutil.rmtree, work)
        subprocess.run(["tar", "-xzf", DOWNLOAD, "-C", work], check=True)
        carried = set(os.listdir(glob.glob(os.path.join(work, "*", "lib"))[0]))
        needed = set()
        for folder, _, names in os.walk(work):
            for name in names:
                path = os.path.join(folder, name)
                if (".so" in name or name == "Quenfold") and not os.path.islink(path):
                    headers = subprocess.run(["objdump", "-p", path], capture_output=True, text=True,
                                             check=True).stdout
                    needed |= set(re.findall(r"^\s*NEEDED\s+(\S+)$", headers, re.M))
        self.maxDiff = None
        self.assertEqual(split(carried, needed - carried), {})

    def test_runs_where_nothing_is_installed(self):
        tarballs = make_roots()
        for suite in SUITES:
            for session, flavour in SESSIONS.items():
                with self.subTest(suite=suite, session=session):
                    self.check(suite, session, tarballs[suite, flavour])

    def root(self, suite, flavour, tarball):
        """A clean root unpacked in a folder of its own."""
        started = time.monotonic()
        work = tempfile.mkdtemp(prefix="quenfold-download-")
        self.addCleanup(shutil.rmtree, work)
        root = os.path.join(work, "root")
        os.mkdir(root)
        subprocess.run(["tar", "--zstd", "-xf", tarball, "-C", root], check=True)
        print("%s %s: the root unpacked in %.0f s" % (suite, flavour, time.monotonic() - started),
              flush=True)
        lib = os.path.join(root, "usr/lib/x86_64-linux-gnu")
        absent = ["libQt6Core.so.6", "libpipewire-0.3.so.0"]
        if flavour == "x11":
            absent += ["libjpeg.so.62", "libturbojpeg.so.0"]
        for name in absent:
            self.assertFalse(os.path.exists(os.path.join(lib, name)), "the root has " + name)
        return root

    def check(self, suite, session, tarball):
        root = self.root(suite, SESSIONS[session], tarball)
        shutil.copy(DOWNLOAD, os.path.join(root, "download.tar.gz"))
        shutil.copy(os.path.join(HERE, "download", "inside.sh"), os.path.join(root, "inside.sh"))
        out = os.path.join(root, "out")
        os.mkdir(out)
        started = time.monotonic()
        run = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--kill-child", "--ipc", "--net",
                              "--uts", "sh", "-c", ENTER, root, session],
                             capture_output=True, text=True, timeout=300)
        print("%s %s: the program in %.0f s" % (suite, session, time.monotonic() - started), flush=True)
        if run.returncode != 0:
            logs = [run.stdout, run.stderr]
            for name in ("program.log", "display.log"):
                if os.path.exists(os.path.join(out, name)):
                    with open(os.path.join(out, name), errors="replace") as f:
                        logs.append("--- %s\n%s" % (name, f.read()))
            self.fail("\n".join(logs))

        with open(os.path.join(out, "program")) as f:
            program = f.read().strip()
        folder = os.path.dirname(program)  # as the root sees it
        shots = glob.glob(os.path.join(root + folder, "images_cam", "*.jpg"))
        self.assertTrue(shots, "no shot beside the program")
        width, height, at = pixels(shots[0])
        self.assertEqual((width, height), (1280, 800))
        background = BACKGROUND[session]
        for corner in ((4, 4), (1275, 4), (4, 795), (1275, 795)):
            self.assertTrue(near(at(*corner), background), "%s at %s" % (at(*corner), corner))
        # The program's window is on the screen too.
        window = sum(not near(at(x, y), background) for x in range(0, 1280, 16) for y in range(0, 800, 16))
        self.assertGreater(window, 200, "the shot shows no window")

        with open(os.path.join(out, "maps")) as f:
            mapped = {line.split()[-1] for line in f if ".so" in line.split()[-1]}
        own = {p for p in mapped if p.startswith(folder + "/")}
        self.assertIn("libQt6Core.so", {stem(os.path.basename(p)) for p in own}, sorted(mapped))
        for plugin in PLUGINS[session]:
            if isinstance(plugin, tuple):
                carried = [p for p in plugin if os.path.exists(os.path.join(root + folder, "plugins", p))]
                self.assertEqual(len(carried), 1, "carried of %s: %s" % (plugin, carried))
                plugin = carried[0]
            self.assertIn(os.path.join(folder, "plugins", plugin), own)
        # Nothing the download carries was taken from the system instead.
        carried = {stem(n) for n in os.listdir(os.path.join(root + folder, "lib"))}
        taken = sorted(p for p in mapped - own if stem(os.path.basename(p)) in carried)
        self.assertEqual(taken, [])
        # Nor one project's libraries some from each.
        self.maxDiff = None
        self.assertEqual(split(own, mapped - own), {})

    def test_puts_itself_in_the_menu_and_takes_itself_out_where_nothing_is_installed(self):
        tarballs = make_roots()
        for suite in SUITES:
            with self.subTest(suite=suite):
                self.check_menu(suite, tarballs[suite, "x11"])

    def check_menu(self, suite, tarball):
        root = self.root(suite, "x11", tarball)
        shutil.copy(DOWNLOAD, os.path.join(root, "download.tar.gz"))
        shutil.copy(os.path.join(HERE, "download", "menu.sh"), os.path.join(root, "menu.sh"))
        out = os.path.join(root, "out")
        os.mkdir(out)
        run = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--kill-child", "--ipc", "--net",
                              "--uts", "sh", "-c", ENTER_MENU, root], capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

        def read(name):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                return f.read()

        # The root has no desktop-file-utils: the entry is checked here.
        valid = subprocess.run(["desktop-file-validate", os.path.join(out, "entry.desktop")],
                               capture_output=True, text=True)
        self.assertEqual((valid.returncode, valid.stdout), (0, ""), read("entry.desktop"))
        entry = read("entry.desktop").splitlines()
        for line in ('Exec="/home/person/下载/Quen fold/Quenfold"', "Icon=" + APP_ID,
                     "Categories=Utility;", "Name=Quenfold",
                     "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"):
            self.assertIn(line, entry)
        comments = [line for line in entry if line.startswith("Comment")]
        self.assertTrue(any(line.startswith("Comment=") for line in comments), comments)
        self.assertTrue(any(line.startswith("Comment[zh_CN]=") for line in comments), comments)
        self.assertIn("/home/person/下载/Quen fold/Quenfold", read("add.out"))

        for size in ICON_SIZES:
            path = os.path.join(out, "icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID))
            with open(path, "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n", path)
            self.assertEqual(struct.unpack(">II", header[16:24]), (size, size), path)
        added = read("tree-new-added")
        self.assertIn("./.local/share/applications/%s.desktop" % APP_ID, added)
        self.assertEqual(read("tree-new-after"), read("tree-new-before"), "taking out left something")

        # Another program's entry and icon stay; the folder moved, the entry
        # follows it when the script runs again, and says what it replaced.
        before = read("tree-other-before")
        self.assertIn("org.example.Other.desktop", before)
        self.assertIn("org.example.Other.png", before)
        self.assertEqual(read("tree-other-after"), before, "taking out took something else")
        self.assertIn('Exec="/home/person/下载/Quen fold 2/Quenfold"', read("entry-moved.desktop").splitlines())
        self.assertIn('"/home/person/下载/Quen fold/Quenfold"', read("moved.out"))

        self.assertEqual(read("nohome.rc").strip(), "1", read("nohome.out"))
        self.assertIn("HOME (/home/nobody)", read("nohome.out"))

    def menu_folder(self, name):
        """The download's add-to-menu.sh and icons in a folder of the given
        name, beside a stand-in program that writes down the path it was
        started by; and a home folder of their own."""
        work = tempfile.mkdtemp(prefix="quenfold-menu-")
        self.addCleanup(shutil.rmtree, work)
        home = os.path.join(work, "home")
        os.mkdir(home)
        folder = os.path.join(work.encode(), name.encode() if isinstance(name, str) else name)
        os.makedirs(folder)
        subprocess.run(["tar", "-xzf", DOWNLOAD, "-C", folder, "--strip-components=1", "--wildcards",
                        "*/add-to-menu.sh", "*/icons/*"], check=True)
        with open(os.path.join(folder, b"Quenfold"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s" "$0" >"$HOME/started"\n')
        os.chmod(os.path.join(folder, b"Quenfold"), 0o755)
        return folder, home

    def test_menu_entry_starts_the_program_whatever_its_folder_is_called(self):
        """The desktop entry format's quoting: blanks, Chinese and the
        reserved characters, read back by GLib's launcher as GNOME's menu
        reads them. KWin cannot match a path holding " \\ $ or `: the script
        says so."""
        for name in ("下载/Quen fold", "plain", "it's (mine); #1 ~ & <a|b> *?=",
                     'cost $5 `x` \\ "q"'):
            with self.subTest(name=name):
                folder, home = self.menu_folder(name)
                # The runner's own XDG_DATA_HOME would take the entry out of this home.
                env = dict(os.environ, HOME=home)
                env.pop("XDG_DATA_HOME", None)
                added = subprocess.run([os.path.join(folder, b"add-to-menu.sh")], capture_output=True,
                                       text=True, env=env)
                self.assertEqual(added.returncode, 0, added.stderr)
                entry = os.path.join(home, ".local/share/applications", APP_ID + ".desktop")
                valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
                self.assertEqual((valid.returncode, valid.stdout), (0, ""))
                self.assertEqual("KWin cannot recognise" in added.stdout,
                                 any(c in name for c in '"\\$`'), added.stdout)
                started = os.path.join(home, "started")
                subprocess.run(["gio", "launch", entry], check=True, timeout=30, env=env)
                self.assertTrue(wait_for(lambda: os.path.exists(started) and os.path.getsize(started)),
                                "the entry started nothing")
                with open(started, "rb") as f:
                    self.assertEqual(f.read(), os.path.join(folder, b"Quenfold"))

    def test_menu_script_answers_bad_input_and_writes_nothing(self):
        for name, home, said in (
                ("good", "/nonexistent/home", "HOME (/nonexistent/home), is no folder"),
                ("line\nbreak", None, "line break"),
                ("tab\there", None, "control character"),
                # GLib's launchers look for the program before reading %% as %.
                ("100%", None, "holds %"),
                (b"latin-1 \xe9t\xe9", None, "not UTF-8"),
        ):
            with self.subTest(name=name, home=home):
                folder, own_home = self.menu_folder(name)
                env = dict(os.environ, HOME=home or own_home)
                env.pop("XDG_DATA_HOME", None)
                added = subprocess.run([os.path.join(folder, b"add-to-menu.sh")], capture_output=True,
                                       text=True, env=env, errors="replace")
                self.assertEqual(added.returncode, 1, added.stdout)
                self.assertIn(said, added.stderr)
                self.assertEqual(os.listdir(own_home), [])
                self.assertFalse(os.path.exists("/nonexistent"))

    def test_menu_script_takes_out_an_entry_saved_with_crlf(self):
        """An entry saved with CR LF line ends (its record of made folders then
        ends in CR, not ";") once sent --remove round a loop for ever, after
        the entry holding that record was gone."""
        folder, home = self.menu_folder("plain")
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        script = os.path.join(folder, b"add-to-menu.sh")
        subprocess.run([script], capture_output=True, check=True, env=env)
        entry = os.path.join(home, ".local/share/applications", APP_ID + ".desktop")
        with open(entry, "rb") as f:
            lines = f.read().splitlines()
        with open(entry, "wb") as f:
            f.write(b"".join(line.rstrip(b";") + b"\r\n" if line.startswith(b"X-Quenfold-Made-Folders=")
                             else line + b"\r\n" for line in lines))
        removed = subprocess.run([script, "--remove"], capture_output=True, text=True, env=env, timeout=30)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(os.listdir(home), [], "taking out left what adding made")

    def test_menu_caches_are_refreshed_in_the_users_locale(self):
        """KDE's menu cache is made in the locale of the tool that makes it: a
        Chinese Plasma was left reading a cache made in the C locale."""
        for lc_all in (None, "zh_CN.UTF-8"):
            with self.subTest(lc_all=lc_all):
                folder, home = self.menu_folder("plain")
                tools = os.path.join(home, "..", "tools")
                os.makedirs(tools)
                seen = os.path.join(home, "..", "seen")
                with open(os.path.join(tools, "kbuildsycoca6"), "w") as f:
                    f.write('#!/bin/sh\nprintf "%%s|%%s" "${LC_ALL-unset}" "$LANG" >"%s"\n' % seen)
                os.chmod(os.path.join(tools, "kbuildsycoca6"), 0o755)
                os.makedirs(os.path.join(home, ".cache"))
                open(os.path.join(home, ".cache", "ksycoca6_zh_CN_abc"), "w").close()
                env = dict(os.environ, HOME=home, LANG="zh_CN.UTF-8",
                           PATH=tools + os.pathsep + os.environ["PATH"])
                env.pop("XDG_DATA_HOME", None)
                env.pop("XDG_CACHE_HOME", None)
                env.pop("LC_ALL", None)
                if lc_all:
                    env["LC_ALL"] = lc_all
                subprocess.run([os.path.join(folder, b"add-to-menu.sh")], capture_output=True, check=True,
                               env=env)
                with open(seen) as f:
                    self.assertEqual(f.read(), "%s|zh_CN.UTF-8" % (lc_all or "unset"))


if __name__ == "__main__":
    unittest.main()
