#!/usr/bin/python3
"""The Windows program's shots on the screens people have, under Wine: two
monitors side by side of different sizes, a prefix at 144 and 192 dpi, a mode
changed with xrandr mid-run, through the test build's seam a grab that fails
and a screen that changes size, and the clipboard taken over by another
program, offering text only, right after each shot. windows_capture_test.exe
watches the program from inside Wine; this sets the screen up around it from
the host side.

    wine_screen_test.py PROCESSOR PREFIX BUILD

Runs on $DISPLAY; starts an Xvfb of its own for the mode change (the shared
one keeps its size) and nests an Xephyr on $DISPLAY for the screens that Xvfb cannot
show (Xvfb stacks Xinerama screens on top of each other; Xephyr puts them side
by side). Wine reads its monitors once per server, so the prefix's server is
stopped between screens; the prefix's settings are put back at the end.
Prints the helper's "ok - ..." / "not ok - ..." lines; exits 1 on a failure."""

import os
import subprocess
import sys
import tempfile
import time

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


def report(title, output, status):
    global failures
    print(f"# {title}", flush=True)
    print(output, end="", flush=True)
    if status != 0:
        failures += 1
        if "not ok" not in output:
            print(f"not ok - {title}: the helper ended with {status}")


def probe(title, *args, display=None):
    result = wine(PROBE, *args, display=display)
    report(title, result.stdout, result.returncode)


class XServer:
    """An X server of its own: a nested Xephyr on $DISPLAY with the given
    screens side by side (Xinerama), or an Xvfb whose mode xrandr can change."""

    def __init__(self, *screens, server="Xephyr"):
        read, write = os.pipe()
        args = [server, "-displayfd", str(write), "-nolisten", "tcp", "-noreset"]
        if len(screens) > 1:
            args.append("+xinerama")
        for n, screen in enumerate(screens):
            args += ["-screen", screen] if server == "Xephyr" else ["-screen", str(n), screen]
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

        probe("the clipboard taken over right after each shot, text only", "taken-clipboard",
              PROGRAM, r"C:\quenfold screen\taken")

        # A mode changed mid-run with xrandr, which Wine follows through RandR.
        with XServer("1920x1080x24", server="Xvfb") as x:
            folder = os.path.join(PREFIX, "drive_c", "quenfold screen", "resize", "images_cam")
            env = {**os.environ, "DISPLAY": x.display}
            watcher = subprocess.Popen(
                [*WINE_RUN, PROBE, "resize", PROGRAM, r"C:\quenfold screen\resize", "1280",
                 "720"], env=env, stdout=subprocess.PIPE, text=True, errors="replace")
            for _ in range(300):
                if os.path.isdir(folder) and any(f.endswith(".jpg") for f in os.listdir(folder)):
                    break
                time.sleep(0.1)
            for command in (["--newmode", "1280x720", "74.25", "1280", "1390", "1430", "1650",
                             "720", "725", "730", "750"], ["--addmode", "screen", "1280x720"],
                            ["--output", "screen", "--mode", "1280x720"]):
                subprocess.run(["xrandr", *command], env=env, check=False)
            report("a mode changed with xrandr mid-run, 1920x1080 to 1280x720",
                   watcher.communicate()[0], watcher.returncode)

        # Wine reads Xinerama's heads only without RandR.
        wine("reg", "add", X11_KEY, "/v", "UseXRandR", "/t", "REG_SZ", "/d", "N", "/f")
        with XServer("1280x800", "1024x768") as x:
            probe("two monitors side by side, 1280x800 and 1024x768", "shots", PROGRAM,
                  r"C:\quenfold screen\two", "2304", "800", "96", "2", display=x.display)
        # Large enough for the main window at twice the design.
        for dpi in (144, 192):
            wine("reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi),
                 "/f")
            with XServer("2560x1440") as x:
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
