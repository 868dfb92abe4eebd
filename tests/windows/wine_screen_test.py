#!/usr/bin/python3
"""The Windows program's shots on the screens people have, under Wine: two
monitors side by side of different sizes, a prefix at 144 and 192 dpi, a grab
that fails and a screen that changes size mid-run (through the test build's
seam). windows_capture_test.exe watches the program from inside Wine; this
sets the screen up around it from the host side.

    wine_screen_test.py PROCESSOR PREFIX BUILD

Runs on $DISPLAY; nests an Xephyr on it for the screens that Xvfb cannot
show (Xvfb stacks Xinerama screens on top of each other; Xephyr puts them side
by side). Wine reads its monitors once per server, so the prefix's server is
stopped between screens; the prefix's settings are put back at the end.
Prints the helper's "ok - ..." / "not ok - ..." lines; exits 1 on a failure."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROCESSOR, PREFIX, BUILD = sys.argv[1:4]
WINE_RUN = ["bash", os.path.join(ROOT, "scripts", "wine-run.sh"), PROCESSOR, PREFIX]
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
X11_KEY = r"HKCU\Software\Wine\X11 Driver"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


PROGRAM = windows_path(os.path.join(BUILD, "Quenfold.exe"))
SEAM_PROGRAM = windows_path(os.path.join(BUILD, "tests", "quenfold_seam.exe"))
PROBE = os.path.join(BUILD, "tests", "windows_capture_test.exe")
failures = 0


def wine(*args, display=None):
    env = dict(os.environ)
    if display:
        env["DISPLAY"] = display
    return subprocess.run([*WINE_RUN, *args], env=env, capture_output=True, text=True,
                          errors="replace", check=False)


def stop_server():
    subprocess.run([*WINE_RUN, "--stop"], check=False)


def probe(title, *args, display=None):
    global failures
    print(f"# {title}", flush=True)
    result = wine(PROBE, *args, display=display)
    print(result.stdout, end="", flush=True)
    if result.returncode != 0:
        failures += 1
        if "not ok" not in result.stdout:
            print(f"not ok - {title}: the helper ended with {result.returncode}")


class Xephyr:
    """A nested X server on $DISPLAY with the given screens (Xinerama)."""

    def __init__(self, *screens):
        read, write = os.pipe()
        args = ["Xephyr", "-displayfd", str(write), "-nolisten", "tcp", "-noreset"]
        if len(screens) > 1:
            args.append("+xinerama")
        for screen in screens:
            args += ["-screen", screen]
        self.process = subprocess.Popen(args, pass_fds=(write,), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()

    def __enter__(self):
        stop_server()  # Wine takes the monitors of the display its server started on
        return self

    def __exit__(self, *_):
        stop_server()
        self.process.terminate()
        self.process.wait()


def main():
    work = tempfile.mkdtemp(prefix="quenfold-screen-")
    try:
        # The test build's seam on the screen as it is.
        probe("a grab that fails, a screen that changes size (test build)", "seam",
              SEAM_PROGRAM, r"C:\quenfold screen\seam", windows_path(os.path.join(work, "no")),
              windows_path(os.path.join(work, "size")))

        # Wine reads Xinerama's heads only without RandR.
        wine("reg", "add", X11_KEY, "/v", "UseXRandR", "/t", "REG_SZ", "/d", "N", "/f")
        with Xephyr("1280x800", "1024x768") as x:
            probe("two monitors side by side, 1280x800 and 1024x768", "shots", PROGRAM,
                  r"C:\quenfold screen\two", "2304", "800", "96", "2", display=x.display)
        # Large enough for the main window at twice the design.
        for dpi in (144, 192):
            wine("reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi),
                 "/f")
            with Xephyr("2560x1440") as x:
                probe(f"{dpi} dpi", "shots", PROGRAM, rf"C:\quenfold screen\{dpi}", "2560", "1440",
                      str(dpi), "1", display=x.display)
    finally:
        wine("reg", "delete", DESKTOP_KEY, "/v", "LogPixels", "/f")
        wine("reg", "delete", X11_KEY, "/v", "UseXRandR", "/f")
        stop_server()
        subprocess.run(["rm", "-rf", work], check=False)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
