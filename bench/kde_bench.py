"""What a shot costs on KDE Plasma, measured from outside in a headless Plasma
session (run by bench/run.sh through scripts/with-kde.sh): the real program (a
Release build) on Xwayland at its fastest interval (1 ms), once on KWin's
route (a .desktop file lets KWin hand it the screen) and once on the
Screenshot portal's (no such file); beside the floor of KWin's route
(bench/kwin_floor.cpp) and KDE's own screenshot tool, a process per shot.

  python3 bench/kde_bench.py BUILD [--seconds S] [--shots N]

Per shot: wall (1 / shots a second), CPU of the program (or tool), of the
compositor (kwin_wayland) and of the portal's KDE backend, from
/proc/<pid>/stat around the run."""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("--seconds", type=float, default=8.0)
parser.add_argument("--shots", type=int, default=20)
if __name__ == "__main__":
    # Imported (bench/hour_bench.py), the importer has set the program's path.
    args = parser.parse_args()
    os.environ["QUENFOLD_PROGRAM"] = os.path.join(args.build, "Quenfold")
BUILD = os.path.dirname(os.environ["QUENFOLD_PROGRAM"])
COLOUR_WINDOW = os.path.join(BUILD, "bench", "colour_window")
FLOOR = os.path.join(BUILD, "bench", "quenfold_kwin_floor")

from program_test import START, Program, wait_for  # noqa: E402  (after the paths it reads)

TICK = os.sysconf("SC_CLK_TCK")
HOME = os.environ["HOME"]
APPLICATIONS = os.path.join(HOME, ".local/share/applications")


def cpu_ms(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICK


def portal_backend():
    out = subprocess.run(["pgrep", "-f", "xdg-desktop-portal-kde"], capture_output=True,
                         text=True).stdout.split()
    return int(out[0]) if out else 0


class Costs:
    def __init__(self, subject_pid):
        self.pids = {"subject": subject_pid, "kwin": int(os.environ["QUENFOLD_COMPOSITOR_PID"]),
                     "portal": portal_backend()}

    def read(self):
        return {k: cpu_ms(p) if p else 0.0 for k, p in self.pids.items()}


def authorize(path, name):
    os.makedirs(APPLICATIONS, exist_ok=True)
    desktop = os.path.join(APPLICATIONS, name + ".desktop")
    with open(desktop, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n"
                "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"
                % (name, os.path.realpath(path)))
    time.sleep(1.5)  # KWin's application database takes it in
    return desktop


def program_at_1ms(authorized):
    p = Program(env={"LC_ALL": "C"})
    desktop = authorize(p.exe, "quenfold-bench") if authorized else None
    p.start()
    p.type_interval("0.001")
    p.click(START)
    wait_for(p.shots, timeout=20)
    time.sleep(1)
    costs = Costs(p.process.pid)
    count, a, t0 = 0, costs.read(), time.monotonic()
    while time.monotonic() - t0 < args.seconds:
        time.sleep(0.1)
        for name in p.shots():
            count += 1
            try:
                os.unlink(os.path.join(p.captures, name))
            except FileNotFoundError:
                pass
    elapsed = time.monotonic() - t0
    b = costs.read()
    with open("/proc/%d/status" % p.process.pid) as f:
        hwm = int([line.split()[1] for line in f if line.startswith("VmHWM")][0])
    p.close()
    if desktop:
        os.unlink(desktop)
    per = {k: (b[k] - a[k]) / max(count, 1) for k in a}
    return {"wall": elapsed * 1000 / max(count, 1), "count": count, "elapsed": elapsed,
            "rss": hwm / 1024, **per}


def floor(shots):
    folder = tempfile.mkdtemp(prefix="quenfold-floor-")
    copy = os.path.join(folder, "quenfold_kwin_floor")
    shutil.copy(FLOOR, copy)
    desktop = authorize(copy, "quenfold-floor")
    out = subprocess.run([copy, folder, str(shots), "3"], capture_output=True, text=True,
                         check=True).stdout
    os.unlink(desktop)
    shutil.rmtree(folder)
    return {k: float(v) for k, v in (line.split() for line in out.splitlines())}


def spectacle():
    folder = tempfile.mkdtemp(prefix="quenfold-spectacle-")
    kwin = int(os.environ["QUENFOLD_COMPOSITOR_PID"])
    env = dict(os.environ, QT_QPA_PLATFORM="wayland")
    walls, k0 = [], cpu_ms(kwin)
    c0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    for i in range(args.shots):
        path = os.path.join(folder, "%d.png" % i)
        t0 = time.monotonic()
        subprocess.run(["spectacle", "-b", "-n", "-f", "-o", path], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        walls.append((time.monotonic() - t0) * 1000)
    c1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    k1 = cpu_ms(kwin)
    size = os.path.getsize(os.path.join(folder, "0.png"))
    shutil.rmtree(folder)
    walls.sort()
    return {"wall": walls[len(walls) // 2],
            "subject": (c1.ru_utime + c1.ru_stime - c0.ru_utime - c0.ru_stime) * 1000 / args.shots,
            "kwin": (k1 - k0) / args.shots, "bytes": size}


def main():
    os.makedirs(os.path.join(HOME, "Pictures"), exist_ok=True)
    window = subprocess.Popen([COLOUR_WINDOW, "e01020", "1500", "760", "300", "200"],
                              stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    window.stdout.readline()
    kwin_route = program_at_1ms(authorized=True)
    portal_route = program_at_1ms(authorized=False)
    f = floor(args.shots)
    s = spectacle() if shutil.which("spectacle") else None
    window.kill()
    window.wait()

    fcpu, fwall = f["cpu_ms"], f["wall_ms"]
    ftotal = f["cpu_ms"] + f["x_ms"]
    print("#### KDE Plasma at 1920×1080 (headless kwin_wayland 5.27, OpenGL through llvmpipe, "
          "xdg-desktop-portal-kde 5.27)")
    print()
    print("| per shot | wall ms | CPU ms program | CPU ms kwin | CPU ms portal | CPU ms total | "
          "× floor CPU, program | × floor CPU, total | × floor wall | peak RSS MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, r in (("**Quenfold at 1 ms, KWin's route** (%d shots in %.1f s)", kwin_route),
                    ("**Quenfold at 1 ms, the Screenshot portal** (%d shots in %.1f s)",
                     portal_route)):
        total = r["subject"] + r["kwin"] + r["portal"]
        print("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.1f |" % (
            name % (r["count"], r["elapsed"]), r["wall"], r["subject"], r["kwin"], r["portal"],
            total, r["subject"] / fcpu, total / ftotal, r["wall"] / fwall, r["rss"]))
    print("| floor: ScreenShot2 pipe read + TurboJPEG + write, one process | %.1f | %.1f | %.1f "
          "| – | %.1f | 1.00 | 1.00 | 1.00 | %.1f |" % (fwall, fcpu, f["x_ms"], ftotal,
                                                     f["peak_rss_kb"] / 1024))
    if s:
        total = s["subject"] + s["kwin"]
        print("| spectacle -b -n -f -o (PNG), a process per shot | %.1f | %.1f | %.1f | – | %.1f | "
              "%.2f | %.2f | %.2f | – |" % (s["wall"], s["subject"], s["kwin"], total,
                                            s["subject"] / fcpu, total / ftotal,
                                            s["wall"] / fwall))
    else:
        print("| spectacle is not installed: its row stays out | | | | | | | | | |")


if __name__ == "__main__":
    main()
