"""The Linux download (make dist) where nothing is installed: clean Debian 12
and 13 roots with only what a desktop has (tests/download/root.sh), the
tarball unpacked in a user's home folder there and the program started as
that user, on Xvfb and natively on a headless sway; Start clicked, the first
shot must land beside the program and show the screen, and the program must
have loaded its Qt from its own folder. Needs root (chroot, mounts)."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from wayland_test import near, pixels

DOWNLOAD = os.environ.get("QUENFOLD_DOWNLOAD", "")
HERE = os.path.dirname(os.path.abspath(__file__))
SUITES = ("bookworm", "trixie")  # Debian 12 and 13
# The newest version of each the download may need, as the README's download
# section says: glibc 2.35 and GCC 12's C++ library.
FLOORS = {"GLIBC": (2, 35), "GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13)}
# What each display shows where no window is (tests/download/inside.sh).
BACKGROUND = {"x11": (255, 255, 255), "sway": (0x33, 0x66, 0x99)}
# The plugins each display needs, all of them the download's own.
PLUGINS = {
    "x11": ["platforms/libqxcb.so"],
    "sway": ["platforms/libqwayland-generic.so", "wayland-shell-integration/libxdg-shell.so"],
}
# Mounts of its own, then the root entered: its processes end with the script.
ENTER = ('mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && '
         'mount -t tmpfs tmpfs "$0/dev/shm" && mount -t tmpfs tmpfs "$0/tmp" && '
         'mount -t tmpfs tmpfs "$0/run" && '
         'exec chroot "$0" /bin/bash /inside.sh "$1" /download.tar.gz /out')


def make_roots():
    """The four clean roots, made side by side where they are not made yet
    (downloading one while another unpacks); their tarballs by suite and display."""
    started = time.monotonic()
    makers = {(suite, session): subprocess.Popen(
        ["bash", os.path.join(HERE, "download", "root.sh"), suite, session],
        stdout=subprocess.PIPE, text=True) for suite in SUITES for session in ("x11", "sway")}
    tarballs = {key: maker.communicate()[0].strip() for key, maker in makers.items()}
    failed = [key for key, maker in makers.items() if maker.returncode != 0]
    assert not failed, "no clean root for %s" % failed
    print("the clean roots in %.0f s" % (time.monotonic() - started), flush=True)
    return tarballs


def stem(name):
    """A library's name without its version: libQt6Core.so.6.4.2 is libQt6Core.so."""
    return name.split(".so")[0] + ".so"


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
                             capture_output=True, text=True, timeout=120)
        mapped = {line.split()[-1] for line in run.stdout.splitlines() if ".so" in line}
        folder = os.path.dirname(program)
        self.assertIn(os.path.join(folder, "plugins/wayland-decoration-client/libbradient.so"), mapped,
                      run.stderr)
        self.assertEqual(sorted(p for p in mapped
                                if not p.startswith(folder + "/") and ("libQt6" in p or "/qt6/" in p)), [])

    def test_runs_where_nothing_is_installed(self):
        tarballs = make_roots()
        for suite in SUITES:
            for session in ("x11", "sway"):
                with self.subTest(suite=suite, session=session):
                    self.check(suite, session, tarballs[suite, session])

    def root(self, suite, session, tarball):
        """A clean root unpacked in a folder of its own."""
        started = time.monotonic()
        work = tempfile.mkdtemp(prefix="quenfold-download-")
        self.addCleanup(shutil.rmtree, work)
        root = os.path.join(work, "root")
        os.mkdir(root)
        subprocess.run(["tar", "--zstd", "-xf", tarball, "-C", root], check=True)
        print("%s %s: the root unpacked in %.0f s" % (suite, session, time.monotonic() - started),
              flush=True)
        lib = os.path.join(root, "usr/lib/x86_64-linux-gnu")
        absent = ["libQt6Core.so.6", "libpipewire-0.3.so.0"]
        if session == "x11":
            absent += ["libjpeg.so.62", "libturbojpeg.so.0"]
        for name in absent:
            self.assertFalse(os.path.exists(os.path.join(lib, name)), "the root has " + name)
        return root

    def check(self, suite, session, tarball):
        root = self.root(suite, session, tarball)
        shutil.copy(DOWNLOAD, os.path.join(root, "download.tar.gz"))
        shutil.copy(os.path.join(HERE, "download", "inside.sh"), os.path.join(root, "inside.sh"))
        out = os.path.join(root, "out")
        os.mkdir(out)
        started = time.monotonic()
        run = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--kill-child", "--ipc", "--net",
                              "--uts", "sh", "-c", ENTER, root, session],
                             capture_output=True, text=True, timeout=120)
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
            self.assertIn(os.path.join(folder, "plugins", plugin), own)
        # Nothing the download carries was taken from the system instead.
        carried = {stem(n) for n in os.listdir(os.path.join(root + folder, "lib"))}
        taken = sorted(p for p in mapped - own if stem(os.path.basename(p)) in carried)
        self.assertEqual(taken, [])


if __name__ == "__main__":
    unittest.main()
