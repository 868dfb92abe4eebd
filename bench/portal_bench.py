"""What a shot costs on the portal route, measured from outside in a headless
GNOME session (run by bench/run.sh through scripts/with-gnome.sh): the real
program (a Release build) on Xwayland, its screen through the ScreenCast
portal and PipeWire, the screen-share question answered through its
accessibility tree (tests/gnome_share_dialog.py).

  python3 bench/portal_bench.py BUILD [--seconds S] [--idle-seconds S]

Per shot, with the program at its fastest interval (1 ms): wall (1 / shots a
second), CPU of the program, of the compositor (mutter) and of PipeWire, read
from /proc/<pid>/stat around the run; beside the route's floor
(bench/portal_floor.cpp). Between ticks (60 s in Text1, the stream at rest):
CPU a second of each with a still screen and with one that changes 60 times a
second, and the compositor's cost of that changing screen with no screen cast
at all."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("--seconds", type=float, default=5.0)
parser.add_argument("--idle-seconds", type=float, default=10.0)
if __name__ == "__main__":
    # Imported (bench/hour_bench.py), the importer has set these.
    args = parser.parse_args()
    os.environ["QUENFOLD_PROGRAM"] = os.path.join(args.build, "Quenfold")
    os.environ["QUENFOLD_COLOUR_WINDOW"] = os.path.join(args.build, "bench", "colour_window")

import accessibility  # noqa: E402
import gnome_portal_test as g  # noqa: E402  (after the paths it reads)
from program_test import START, STOP, Program  # noqa: E402


def mutter_major():
    out = subprocess.run(["mutter", "--version"], capture_output=True, text=True).stdout
    found = re.search(r"mutter (\d+)", out)
    return int(found.group(1)) if found else 0


# mutter 50's Xwayland hands XTEST input (xdotool's) to nobody until the
# RemoteDesktop portal has asked the user: there the program's buttons are
# pressed through its accessibility tree, as the GNOME tests press them.
THROUGH_TREE = mutter_major() >= 50


def press(p, button):
    """Presses Start or Stop ("start", "stop") of the program `p`."""
    if THROUGH_TREE:
        p.press({"start": accessibility.START, "stop": accessibility.STOP}[button])
    else:
        p.click({"start": START, "stop": STOP}[button])


TICK = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICK


class Costs:
    """CPU of the program, the compositor and PipeWire over a stretch."""

    def __init__(self, program_pid):
        self.pids = {"program": program_pid,
                     "compositor": int(os.environ["QUENFOLD_COMPOSITOR_PID"]),
                     "pipewire": int(os.environ["QUENFOLD_PIPEWIRE_PID"])}

    def read(self):
        return {k: (cpu_ms(p) if p else 0.0) for k, p in self.pids.items()}

    @staticmethod
    def delta(a, b):
        return {k: b[k] - a[k] for k in a}

    def over(self, seconds):
        """What each spends while this waits `seconds`."""
        a = self.read()
        time.sleep(seconds)
        return Costs.delta(a, self.read())


class Harness(g.GnomeSession):
    def runTest(self):  # unittest wants one; the benchmark calls its helpers
        pass


def started_program(h, interval=None, env=None):
    """The program started, `interval` typed (None: left at its 3 s), Start
    clicked and the question answered; `env` added to its environment."""
    # A state folder of its own: the desktop's answer kept by an earlier
    # start would be restored, and no question come for this one to answer.
    kind = g.AccessibleProgram if THROUGH_TREE else Program
    p = kind(env={"LC_ALL": "C", "XDG_STATE_HOME": tempfile.mkdtemp(prefix="quenfold-bench-state-"),
                  **(env or {})})
    p.start()
    asked = h.questions.asked()
    if interval is not None:
        p.type_interval(interval)
    press(p, "start")
    h.wait_for_question(asked)
    if not h.answer_share():
        raise SystemExit("the question was not answered")
    return p


def main():
    h = Harness()
    h.setUpClass()
    rows = []
    still = g.show_colour(g.RED)

    # Between ticks: the first shot at 0.5 s, then each tick reads 60 s.
    p = started_program(h, "0.5")
    p.type_interval("60")
    costs = Costs(p.process.pid)
    time.sleep(2)  # the last short tick's aftermath settles
    idle_still = costs.over(args.idle_seconds)
    blinker = subprocess.Popen([g.COLOUR_WINDOW, "10c040", "100", "700", "300", "200", "16"],
                               stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    blinker.stdout.readline()
    time.sleep(1)
    idle_changing = costs.over(args.idle_seconds)
    p.close()
    costs.pids["program"] = 0
    time.sleep(1)
    no_cast_changing = costs.over(args.idle_seconds)
    blinker.kill()
    blinker.wait()

    # At 1 ms.
    p = started_program(h, "0.001")
    costs = Costs(p.process.pid)
    time.sleep(1)
    frame = None
    for name in p.shots():
        frame = frame or os.path.join(p.captures, name)
    saved_frame = os.path.join(os.environ["XDG_RUNTIME_DIR"], "frame.jpg")
    if frame:
        subprocess.run(["cp", frame, saved_frame], check=True)
    seen = set(p.shots())
    count = 0
    a = costs.read()
    t0 = time.monotonic()
    while time.monotonic() - t0 < args.seconds:
        time.sleep(0.1)
        for name in p.shots():
            if name not in seen:
                count += 1
            try:
                os.unlink(os.path.join(p.captures, name))
            except FileNotFoundError:
                pass
        seen = set()
    elapsed = time.monotonic() - t0
    running = Costs.delta(a, costs.read())
    with open("/proc/%d/status" % p.process.pid) as f:
        hwm = [line.split()[1] for line in f if line.startswith("VmHWM")][0]
    p.close()

    floor = {}
    out = subprocess.run([os.path.join(args.build, "bench", "quenfold_portal_floor"), saved_frame,
                          os.environ["XDG_RUNTIME_DIR"], "60", "5"], capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        key, value = line.split()
        floor[key] = float(value)
    still.kill()
    h.tearDownClass()

    per = {k: v / count for k, v in running.items()}
    wall = elapsed * 1000 / count
    total = per["program"] + per["compositor"] + per["pipewire"]
    print("#### The portal route at 1920×1080 (headless GNOME: mutter 43, PipeWire, "
          "xdg-desktop-portal-gnome)")
    print()
    print("| per shot | wall ms | CPU ms program | CPU ms compositor | CPU ms PipeWire | "
          "CPU ms total | × floor CPU, program | × floor CPU, total | × floor wall | "
          "peak RSS MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    print("| **Quenfold running at 1 ms** (%d shots in %.1f s) | %.2f | %.2f | %.2f | %.2f | "
          "%.2f | %.2f | %.2f | %.2f | %.1f |" % (
              count, elapsed, wall, per["program"], per["compositor"], per["pipewire"], total,
              per["program"] / floor["cpu_ms"], total / floor["cpu_ms"],
              wall / floor["wall_ms"], int(hwm) / 1024))
    print("| floor: memfd frame copy + TurboJPEG + write, one process | %.2f | %.2f | – | – | "
          "%.2f | 1.00 | 1.00 | 1.00 | %.1f |" % (floor["wall_ms"], floor["cpu_ms"],
                                                 floor["cpu_ms"], floor["peak_rss_kb"] / 1024))
    print()
    s = args.idle_seconds
    print("Between ticks (60 s in Text1, the stream at rest), CPU ms a second: "
          "program / compositor / PipeWire")
    print()
    print("- still screen: %.2f / %.2f / %.2f" % tuple(idle_still[k] / s for k in
                                                      ("program", "compositor", "pipewire")))
    print("- a window changing 60 times a second: %.2f / %.2f / %.2f" % tuple(
        idle_changing[k] / s for k in ("program", "compositor", "pipewire")))
    print("- the same screen with no screen cast (the program ended): compositor %.2f, "
          "PipeWire %.2f" % (no_cast_changing["compositor"] / s, no_cast_changing["pipewire"] / s))


if __name__ == "__main__":
    main()
