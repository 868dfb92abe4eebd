"""A night's cost: what an hour of shots at the default interval (3 s) costs
the machine, on one desktop, measured from outside. Run by bench/run.sh inside
each session (scripts/with-xvfb.sh, with-sway.sh, with-gnome.sh, with-kde.sh):

  python3 bench/hour_bench.py BUILD x11|sway|gnome|kde [--seconds S] [--interval I]
                              [--program PATH] [--history]

prints one JSON line per route measured (--interval types another interval
than the 3 s, to see what a tick costs there; --program measures another
build of the program first, in the same session, for a before and after;
--history, on KDE, has Klipper keep every clipboard, images too), and

  python3 bench/hour_bench.py --table FILE

prints the table of every line in FILE.

In the session, on a photo-like desktop with the program's window on it: the
session alone, with nothing of ours running, for S/2 seconds; then the real
program (the bench build), started as a user starts it, the interval left at
its 3 s and Start clicked (on GNOME the share question answered), for S
seconds after its first shot, in two halves; then with Stop pressed for S/4
seconds. Each is the CPU of the program, of the display server (the X server,
the compositor and its Xwayland) and of PipeWire and the portals where the
route uses them, from /proc/<pid>/stat, scaled to an hour. Between ticks, the
program's threads and the display server are sampled ten times a second from
/proc/<pid>/task/*/schedstat (nanoseconds) and the stretches from 1 s after a
shot landed to 1 s before the next are added up: what runs there runs while
nothing is asked of the program. Beside it, the floor of the route, a process
of its own on the same screen, its shots taken as far apart as the
program's: its CPU over the whole run after its warm-up, and the display
server's above the session alone over the same run, per shot, times 1,200
(counted as the program's hour is; the medians of its shots alone, which
leave out what a server does after a shot is handed over, are in the notes).
On GNOME the server's share of the floor is what mutter, PipeWire and the
portals spend on one frame of the screen asked for by a process with no
window and no clipboard, the streams resting between
(bench/portal_frame_floor.cpp).

With Stop pressed the clipboard still holds the last shot: on X11 and GNOME
each image type the program offers is read whole a few times by xclip, with
the CPU of a read on the program's side, the display server's and the
reader's (xclip's own, from the children's rusage). On GNOME the program
writes a line for every frame its streams take in (QUENFOLD_FRAME_TRACE), and
the frames, rests and resumes a tick are counted from it."""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

TICK = os.sysconf("SC_CLK_TCK")
SHOTS_AN_HOUR = 1200  # at 3 s
FLOOR_SHOTS = 30
# What counts as between ticks: from this long after a shot landed to this
# long before the next one landed (a shot takes well under a second to land,
# KDE's portal included).
QUIET_MARGIN = 1.0


def use_build(build):
    """The build's programs where the test and bench modules look for them."""
    os.environ["QUENFOLD_PROGRAM"] = os.path.join(build, "Quenfold")
    os.environ["QUENFOLD_COLOUR_WINDOW"] = os.path.join(build, "bench", "colour_window")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- /proc


def cpu_ms(pid):
    """User + system CPU of every thread of a process, dead ones too; 0 for
    one that is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICK


def threads(pid):
    """{tid: (name, run time ns, state)} of a process's live threads."""
    found = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for tid in tids:
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "schedstat") as f:
                ns = int(f.read().split()[0])
            with open(base + "stat") as f:
                text = f.read()
        except (OSError, ValueError, IndexError):
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        found[int(tid)] = (name, ns, text.rsplit(")", 1)[1].split()[0])
    return found


def pids_named(names):
    """Processes whose program file name (argv[0]'s last part) is among `names`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(argv0).decode(errors="replace") in names:
            found.append(int(entry))
    return found


class Group:
    """Processes counted together: fixed pids, and those named `names` as
    they come and go (a portal the bus starts midway counts from its start)."""

    def __init__(self, pids=(), names=()):
        self.pids, self.names = [p for p in pids if p], tuple(names)

    def members(self):
        return sorted(set(self.pids) | set(pids_named(self.names)))

    def read(self):
        return {p: cpu_ms(p) for p in self.members()}

    @staticmethod
    def spent(a, b):
        return sum(v - a.get(p, 0.0) for p, v in b.items())

    def run_ns(self):
        return sum(ns for p in self.members() for _, ns, _ in threads(p).values())


class Sampler(threading.Thread):
    """Ten times a second: the program's threads, and the run time of each
    group, for what runs between ticks."""

    def __init__(self, program_pid, groups):
        super().__init__(daemon=True)
        self.program_pid, self.groups = program_pid, groups
        self.samples = []  # (time, {tid: (name, ns, state)}, {group: ns})
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            self.samples.append((time.monotonic(), threads(self.program_pid),
                                 {k: g.run_ns() for k, g in self.groups.items()}))
            self.stopping.wait(0.1)

    def stop(self):
        self.stopping.set()
        self.join()

    def quiet(self, landed):
        """Between ticks: run time a second of the program and each group,
        the program's busiest threads there, and in how many samples any of
        its threads was running."""
        seconds, program_ns, group_ns, by_thread = 0.0, 0, {}, {}
        samples, running = 0, 0
        for a, b in zip(landed, landed[1:]):
            start, end = a + QUIET_MARGIN, b - QUIET_MARGIN
            inside = [s for s in self.samples if start <= s[0] <= end]
            if len(inside) < 2:
                continue
            first, last = inside[0], inside[-1]
            seconds += last[0] - first[0]
            for tid, (name, ns, _) in last[1].items():
                before = first[1].get(tid, (name, 0, ""))[1]
                program_ns += ns - before
                by_thread[name] = by_thread.get(name, 0) + ns - before
            for k in last[2]:
                group_ns[k] = group_ns.get(k, 0) + last[2][k] - first[2][k]
            for s in inside:
                samples += 1
                running += any(state == "R" for _, _, state in s[1].values())
        if seconds == 0:
            return None
        busiest = sorted(by_thread.items(), key=lambda kv: -kv[1])[:3]
        t0 = self.samples[0][0]
        return {"seconds": seconds,
                "program_ms_s": program_ns / 1e6 / seconds,
                "groups_ms_s": {k: v / 1e6 / seconds for k, v in group_ns.items()},
                "threads_ms_s": [(n, ns / 1e6 / seconds) for n, ns in busiest],
                "samples": samples, "running": running,
                # Each group's CPU ms in every half second, and when the
                # shots landed, for a look at where the time goes.
                "trace": {k: [round((b[2][k] - a[2][k]) / 1e6, 1)
                              for a, b in zip(self.samples[::5], self.samples[5::5])]
                          for k in self.groups},
                "program_trace": [round((sum(v[1] for v in b[1].values()) -
                                         sum(v[1] for v in a[1].values())) / 1e6, 1)
                                  for a, b in zip(self.samples[::5], self.samples[5::5])],
                "landed": [round(t - t0, 2) for t in landed]}


# ---------------------------------------------------------------- the run


class Shots:
    """The program's shots, counted as they land and removed, so that the
    disk does not fill; the first is kept aside for the portal route's floor."""

    def __init__(self, folder, keep=None):
        self.folder, self.keep = folder, keep
        self.landed = []

    def sweep(self):
        if not os.path.isdir(self.folder):
            return 0
        names = [n for n in os.listdir(self.folder) if not n.startswith(".")]
        now = time.monotonic()
        for name in names:
            path = os.path.join(self.folder, name)
            if self.keep and not os.path.exists(self.keep):
                shutil.copy(path, self.keep)
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            self.landed.append(now)
        return len(names)

    def watch(self, seconds):
        """Sweeps every 50 ms for `seconds`; the shots that landed."""
        n, end = 0, time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(0.05)
            n += self.sweep()
        return n


def hour(ms, seconds):
    """CPU ms over `seconds` as CPU seconds an hour."""
    return ms / 1000.0 * 3600.0 / seconds


def measure_idle(groups, seconds):
    log("the session alone, %d s" % seconds)
    a = {k: g.read() for k, g in groups.items()}
    time.sleep(seconds)
    return {k: hour(Group.spent(a[k], g.read()), seconds) for k, g in groups.items()}


def measure_running(pid, captures, groups, seconds, keep=None, stream_states=None):
    """The program ticking at 3 s since its first shot: two halves of
    `seconds`, an hour's CPU of the program and each group in each."""
    shots = Shots(captures, keep)
    # From the third shot on: the first ones also pay for what a run sets up
    # once (the stream, the grab's buffers, Picture1's first paint).
    deadline = time.monotonic() + 60
    while len(shots.landed) < 3:
        if time.monotonic() > deadline:
            raise SystemExit("fewer than three shots within a minute of Start")
        shots.watch(0.05)
    shots.watch(1.0)
    program = Group([pid])
    every = dict(groups, program=program)
    sampler = Sampler(pid, groups)
    sampler.start()
    halves, count = [], 0
    window = [time.monotonic()]
    for half in range(2):
        log("running at 3 s, half %d of %d s" % (half + 1, seconds // 2))
        a = {k: g.read() for k, g in every.items()}
        t0 = time.monotonic()
        n = shots.watch(seconds / 2)
        elapsed = time.monotonic() - t0
        b = {k: g.read() for k, g in every.items()}
        count += n
        halves.append({k: hour(Group.spent(a[k], b[k]), elapsed) for k in every})
        halves[-1]["shots"] = n
    window.append(time.monotonic())
    sampler.stop()
    quiet = sampler.quiet(shots.landed)
    states = stream_states(shots) if stream_states else None
    whole = {k: (halves[0][k] + halves[1][k]) / 2 for k in every}
    return {"hour": whole, "halves": halves, "shots": count, "seconds": seconds,
            "quiet": quiet, "stream_states": states, "window": window,
            "peak_rss_mib": status_kb(pid, "VmHWM") / 1024}


def measure_stopped(pid, groups, seconds):
    log("Stop pressed, %d s" % seconds)
    time.sleep(2)
    every = dict(groups, program=Group([pid]))
    a = {k: g.read() for k, g in every.items()}
    time.sleep(seconds)
    return {k: hour(Group.spent(a[k], g.read()), seconds) for k, g in every.items()}


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def stream_states_of(pid):
    """The states of the program's PipeWire streams, from pw-dump; sampled
    just after a shot and between two, over two ticks."""

    def states():
        try:
            out = subprocess.run(["pw-dump"], capture_output=True, text=True, timeout=10).stdout
            objects = json.loads(out)
        except (OSError, ValueError, subprocess.TimeoutExpired):
            return []
        clients = {o["id"] for o in objects if o.get("type", "").endswith(":Client")
                   and str((o.get("info") or {}).get("props", {}).get("application.process.id"))
                   == str(pid)}
        return [o["info"]["state"] for o in objects if o.get("type", "").endswith(":Node")
                and (o.get("info") or {}).get("props", {}).get("client.id") in clients]

    def sample(shots):
        seen = {"after a shot": [], "between ticks": []}
        for _ in range(2):
            before = len(shots.landed)
            deadline = time.monotonic() + 10
            while len(shots.landed) == before and time.monotonic() < deadline:
                time.sleep(0.05)
                shots.sweep()
            landed = time.monotonic()
            time.sleep(0.3)
            seen["after a shot"] += states()
            time.sleep(max(0.0, landed + 2.2 - time.monotonic()))
            seen["between ticks"] += states()
        return seen

    return sample


def clipboard_reads(pid, display, reads=5):
    """The image types the program's clipboard offers, and each of PNG, BMP
    and JPEG among them read whole `reads` times by xclip into /dev/null: its
    bytes, and the CPU ms a read of the program (its threads' run time), the
    display server and the reader. (The toolkit's own image offers every type
    it writes, XPM among them, which takes minutes of a whole screen.)"""
    xclip = ["xclip", "-selection", "clipboard", "-o", "-t"]
    try:
        targets = subprocess.run(xclip + ["TARGETS"], capture_output=True, text=True,
                                 timeout=20).stdout.split()
    except (OSError, subprocess.TimeoutExpired):
        return {}
    offered = [t for t in targets if t.startswith("image/")]
    program, found = Group([pid]), {"offered": offered}
    for t in (t for t in offered if t in ("image/png", "image/bmp", "image/jpeg")):
        size = len(subprocess.run(xclip + [t], stdout=subprocess.PIPE, timeout=60).stdout)
        a = program.run_ns(), display.run_ns(), resource.getrusage(resource.RUSAGE_CHILDREN)
        for _ in range(reads):
            subprocess.run(xclip + [t], stdout=subprocess.DEVNULL, timeout=60)
        b = program.run_ns(), display.run_ns(), resource.getrusage(resource.RUSAGE_CHILDREN)
        reader = (b[2].ru_utime + b[2].ru_stime) - (a[2].ru_utime + a[2].ru_stime)
        found[t] = {"bytes": size, "program_ms": (b[0] - a[0]) / 1e6 / reads,
                    "display_ms": (b[1] - a[1]) / 1e6 / reads,
                    "reader_ms": reader * 1000 / reads}
    return found


def frames_a_tick(trace, row):
    """What the program's streams did a tick over the running window, from
    its frame trace: frames taken in, frames left from before a resume,
    resumes and rests; and the medians from a resume to its first frame and
    from that frame to the rest."""
    try:
        with open(trace) as f:
            lines = [(float(t), what) for t, what, _ in (line.split() for line in f)]
    except (OSError, ValueError):
        return None
    start, end = row["window"]
    inside = [x for x in lines if start <= x[0] <= end]
    ticks = max(1, row["shots"])
    counts = {w: sum(1 for _, what in inside if what == w) / ticks
              for w in ("frame", "stale", "resume", "rest")}
    waits, holds = [], []
    for i, (t, what) in enumerate(inside):
        if what != "resume":
            continue
        frame = next((u for u, w in inside[i + 1:] if w == "frame"), None)
        rest = next((u for u, w in inside[i + 1:] if w == "rest"), None)
        if frame is not None:
            waits.append((frame - t) * 1000)
            if rest is not None and rest >= frame:
                holds.append((rest - frame) * 1000)

    def median(v):
        return sorted(v)[len(v) // 2] if v else None

    counts.update(resume_to_frame_ms=median(waits), frame_to_rest_ms=median(holds))
    return counts


def floor_row(build, name, *inputs, idle_display=None):
    """The route's floor program (bench/NAME, given INPUTS), its shots into a
    folder of its own, as CPU seconds an hour, counted over its whole run as
    the program's hour is (bench_common.h's RunCost): the process's CPU, and
    with `idle_display` (the display server alone, CPU s an hour) the server's
    above it."""
    folder = tempfile.mkdtemp(prefix="quenfold-hour-floor-")
    try:
        out = subprocess.run([os.path.join(build, "bench", name), *inputs, folder,
                              str(FLOOR_SHOTS), "3"], capture_output=True, text=True,
                             check=True).stdout
    finally:
        shutil.rmtree(folder)
    r = {k: float(v) for k, v in (line.split() for line in out.splitlines())}
    return floor_of(r, idle_display)


def floor_of(r, idle_display=None):
    """A floor's report as CPU seconds an hour (see floor_row)."""
    display = None
    if idle_display is not None:
        alone_ms = idle_display / 3.6 * r["run_seconds"] / r["shots"]
        display = max(0.0, r["run_x_ms"] - alone_ms) * SHOTS_AN_HOUR / 1000
    return {"program": r["run_cpu_ms"] * SHOTS_AN_HOUR / 1000, "display": display,
            "per_shot_medians": {"program": r["cpu_ms"] * SHOTS_AN_HOUR / 1000,
                                 "display": (r["x_ms"] * SHOTS_AN_HOUR / 1000
                                             if idle_display is not None else None)}}


def frame_floor(build, h, groups, idle, shots=20, spacing=2.0):
    """The compositor's part of the portal route's floor, as CPU seconds an
    hour: what the display server, PipeWire and the portals spend above the
    session alone while bench/quenfold_portal_frame_floor asks for one frame
    of the screen every `spacing` seconds (far enough apart for the streams
    to rest between), with no window and no clipboard of its own."""
    asked = h.questions.asked()
    state = tempfile.mkdtemp(prefix="quenfold-hour-frame-floor-")
    tool = subprocess.Popen([os.path.join(build, "bench", "quenfold_portal_frame_floor"),
                             str(shots), str(spacing)], stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, XDG_STATE_HOME=state))
    try:
        assert tool.stdout.readline().strip() == "asking", "the frame floor did not start"
        h.wait_for_question(asked)
        if not h.answer_share():
            raise SystemExit("the frame floor's question was not answered")
        assert tool.stdout.readline().strip() == "shared", "the frame floor had no first shot"
        log("the frame floor, %d shots %.0f s apart" % (shots, spacing))
        a = {k: g.read() for k, g in groups.items()}
        t0 = time.monotonic()
        assert tool.stdout.readline().strip() == "done", "the frame floor did not end"
        seconds = time.monotonic() - t0
        b = {k: g.read() for k, g in groups.items()}
        out = dict(line.split() for line in tool.stdout.read().splitlines())
    finally:
        tool.kill()
        tool.wait()
        shutil.rmtree(state, ignore_errors=True)
    if int(out.get("failed", 1)):
        raise SystemExit("the frame floor missed %s shots" % out.get("failed"))
    spent_ms = sum(Group.spent(a[k], b[k]) for k in groups)
    alone_ms = sum(idle[k] for k in groups) * 1000 * seconds / 3600
    return max(0.0, spent_ms - alone_ms) / int(out["shots"]) * SHOTS_AN_HOUR / 1000


def programs(a, build):
    """(label, path) of each build measured: the one --program names first,
    then the bench build's own."""
    own = ("", os.path.join(build, "Quenfold"))
    return ([("--program", os.path.abspath(a.program))] if a.program else []) + [own]


def use_program(path):
    """The program the test modules' Program copies and starts."""
    import program_test
    program_test.PROGRAM = path


def photo_window(build, size):
    """The photo-like desktop as a window under every other (on an X display)."""
    window = subprocess.Popen([os.path.join(build, "bench", "quenfold_photo_window"), *size],
                              stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    assert window.stdout.readline().strip() == "shown", "the photo did not show"
    return window


def screen_size():
    screen = os.environ.get("QUENFOLD_SCREEN", "1920x1080")
    return screen.split("x")[:2]


# ---------------------------------------------------------------- desktops


def run_x11(build, a):
    from program_test import START, STOP, Program

    groups = {"display": Group([int(os.environ["QUENFOLD_XSERVER_PID"])])}
    photo = photo_window(build, screen_size())
    idle = measure_idle(groups, a.idle_seconds)
    rows = []
    for label, exe in programs(a, build):
        use_program(exe)
        p = Program(env={"LC_ALL": "C"})
        try:
            p.start()
            if a.interval:
                p.type_interval(a.interval)
            p.click(START)
            row = measure_running(p.process.pid, p.captures, groups, a.seconds)
            p.click(STOP)
            row["stopped"] = measure_stopped(p.process.pid, groups, a.stop_seconds)
            row["clipboard"] = clipboard_reads(p.process.pid, groups["display"])
        finally:
            p.close()
        row.update(build=label)
        rows.append(row)
    floor = floor_row(build, "quenfold_floor", idle_display=idle["display"])
    photo.kill()
    photo.wait()
    for row in rows:
        row.update(desktop="X11 (Xvfb)", route="MIT-SHM", idle=idle, floor=floor,
                   floor_name="quenfold_floor")
    return rows


def sway_photo(build):
    """The photo-like desktop as sway's output background; the folder that
    holds it, for the caller to remove."""
    from wayland_test import swaymsg

    # swaybg runs as the compositor's user: the photo must be readable by it.
    folder = tempfile.mkdtemp(prefix="quenfold-photo-")
    os.chmod(folder, 0o755)
    png = os.path.join(folder, "photo.png")
    subprocess.run([os.path.join(build, "bench", "quenfold_photo_window"), *screen_size(), png],
                   check=True)
    os.chmod(png, 0o644)
    swaymsg("output", "*", "bg", png, "stretch")
    time.sleep(1)
    return folder


def run_sway(build, a):
    from wayland_test import WaylandProgram

    # swaybg, which draws the background, is the compositor's helper.
    groups = {"display": Group([int(os.environ["QUENFOLD_COMPOSITOR_PID"])], ("swaybg",))}
    folder = sway_photo(build)
    idle = measure_idle(groups, a.idle_seconds)
    rows = []
    for label, exe in programs(a, build):
        use_program(exe)
        p = WaylandProgram(env={"LC_ALL": "C"})
        try:
            p.start()
            time.sleep(0.5)
            if a.interval:
                p.start_capturing(a.interval)
            else:
                p.press(2)  # Start, the interval left as it is
            row = measure_running(p.process.pid, p.captures, groups, a.seconds)
            p.stop_capturing()
            row["stopped"] = measure_stopped(p.process.pid, groups, a.stop_seconds)
        finally:
            p.close()
        row.update(build=label)
        rows.append(row)
    floor = floor_row(build, "quenfold_floor", idle_display=idle["display"])
    shutil.rmtree(folder)
    for row in rows:
        row.update(desktop="sway 1.7", route="wlr-screencopy", idle=idle, floor=floor,
                   floor_name="quenfold_floor")
    return rows


def run_gnome(build, a):
    import portal_bench

    portal_names = ("xdg-desktop-portal", "xdg-desktop-portal-gnome", "xdg-desktop-portal-gtk",
                    "xdg-document-portal", "xdg-permission-store")
    groups = {"display": Group([int(os.environ["QUENFOLD_COMPOSITOR_PID"])], ["Xwayland"]),
              "helpers": Group([int(os.environ["QUENFOLD_PIPEWIRE_PID"])],
                               ("wireplumber",) + portal_names)}
    h = portal_bench.Harness()
    h.setUpClass()
    photo = photo_window(build, screen_size())
    idle = measure_idle(groups, a.idle_seconds)
    frame = os.path.join(os.environ["XDG_RUNTIME_DIR"], "hour-frame.jpg")
    rows = []
    for label, exe in programs(a, build):
        use_program(exe)
        trace = os.path.join(os.environ["XDG_RUNTIME_DIR"], "hour-frames-%d" % len(rows))
        p = portal_bench.started_program(h, a.interval, env={"QUENFOLD_FRAME_TRACE": trace})
        try:
            row = measure_running(p.process.pid, p.captures, groups, a.seconds, keep=frame,
                                  stream_states=stream_states_of(p.process.pid))
            portal_bench.press(p, "stop")
            row["stopped"] = measure_stopped(p.process.pid, groups, a.stop_seconds)
            row["clipboard"] = clipboard_reads(p.process.pid, groups["display"])
        finally:
            p.close()
        row.update(build=label, frames=frames_a_tick(trace, row))
        rows.append(row)
    floor = floor_row(build, "quenfold_portal_floor", frame)
    floor["display"] = frame_floor(build, h, groups, idle)
    photo.kill()
    photo.wait()
    h.tearDownClass()
    desktop = "GNOME (mutter %d)" % portal_bench.mutter_major()
    for row in rows:
        row.update(desktop=desktop, route="ScreenCast portal", idle=idle, floor=floor,
                   floor_name="quenfold_portal_floor")
    return rows


def run_kde(build, a):
    import kde_bench
    from program_test import START, STOP, Program

    portal_names = ("xdg-desktop-portal", "xdg-desktop-portal-kde", "xdg-document-portal",
                    "xdg-permission-store", "pipewire")
    groups = {"display": Group([int(os.environ["QUENFOLD_COMPOSITOR_PID"])], ["Xwayland"]),
              "helpers": Group([], portal_names + (("klipper",) if a.history else ()))}
    os.makedirs(os.path.join(os.environ["HOME"], "Pictures"), exist_ok=True)
    history = klipper() if a.history else None
    photo = photo_window(build, screen_size())
    idle = measure_idle(groups, a.idle_seconds)
    rows = []
    for authorized in (True, False):
        p = Program(env={"LC_ALL": "C"})
        desktop = kde_bench.authorize(p.exe, "quenfold-hour") if authorized else None
        try:
            p.start()
            if a.interval:
                p.type_interval(a.interval)
            p.click(START)
            row = measure_running(p.process.pid, p.captures, groups, a.seconds)
            p.click(STOP)
            row["stopped"] = measure_stopped(p.process.pid, groups, a.stop_seconds)
        finally:
            p.close()
            if desktop:
                os.unlink(desktop)
        row.update(desktop="KDE Plasma (KWin 5.27)", idle=idle,
                   route=("KWin's ScreenShot2" if authorized else "Screenshot portal") +
                   (", Klipper keeping images" if history else ""))
        rows.append(row)
    f = kde_bench.floor(FLOOR_SHOTS)
    floor = floor_of(f, idle["display"])
    for row in rows:
        row.update(floor=floor, floor_name="quenfold_kwin_floor")
    photo.kill()
    photo.wait()
    if history:
        history.kill()
        history.wait()
    return rows


def klipper():
    """Klipper, Plasma's clipboard history, keeping images as well as text
    (counted with the helpers)."""
    config = os.path.join(os.environ.get("XDG_CONFIG_HOME") or
                          os.path.join(os.environ["HOME"], ".config"), "klipperrc")
    os.makedirs(os.path.dirname(config), exist_ok=True)
    with open(config, "w") as f:
        f.write("[General]\nIgnoreImages=false\nMaxClipItems=20\n")
    history = subprocess.Popen(["klipper"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, QT_QPA_PLATFORM="wayland"))
    time.sleep(3)
    if history.poll() is not None:
        raise SystemExit("Klipper did not start")
    return history


# ---------------------------------------------------------------- the table


def fmt(v):
    return "–" if v is None else "%.1f" % v


def table(rows):
    print("| desktop, route | shots | program | display server | PipeWire, portals | total | "
          "the session alone | added by the program | floor × 1,200 (process + server) | "
          "added × floor | program, halves |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for r in rows:
        h, idle = r["hour"], r["idle"]
        helpers = h.get("helpers")
        total = h["program"] + h["display"] + (helpers or 0)
        alone = idle["display"] + (idle.get("helpers") or 0)
        added = total - alone
        floor = r["floor"]["program"] + (r["floor"]["display"] or 0)
        floor_text = "%.1f (%s + %s)" % (floor, fmt(r["floor"]["program"]),
                                         fmt(r["floor"]["display"]))
        print("| %s, %s%s | %d in %d s | %.1f | %.1f | %s | %.1f | %.1f | %.1f | %s | %.2f | "
              "%.1f / %.1f |" % (r["desktop"], r["route"],
                                 " (%s)" % r["build"] if r.get("build") else "",
                                 r["shots"], r["seconds"],
                                 h["program"], h["display"], fmt(helpers), total, alone, added,
                                 floor_text, added / floor, r["halves"][0]["program"],
                                 r["halves"][1]["program"]))
    print()
    for r in rows:
        q, s = r["quiet"], r["stopped"]
        line = "- %s, %s%s: " % (r["desktop"], r["route"],
                                 " (%s)" % r["build"] if r.get("build") else "")
        if q:
            busiest = ", ".join("%s %.2f" % (n, v) for n, v in q["threads_ms_s"] if v >= 0.005)
            line += ("between ticks (%.0f s in all) the program took %.2f ms CPU a second "
                     "(%s), a thread of it running in %d of %d samples; the display server "
                     "%.1f ms/s" % (q["seconds"], q["program_ms_s"], busiest or "no thread",
                                    q["running"], q["samples"], q["groups_ms_s"]["display"]))
            if "helpers" in q["groups_ms_s"]:
                line += ", PipeWire and the portals %.1f ms/s" % q["groups_ms_s"]["helpers"]
            line += " (alone: %.1f ms/s). " % (r["idle"]["display"] / 3.6)
        line += ("Stopped: the program %.2f CPU s an hour, the display server %.1f." %
                 (s["program"], s["display"]))
        states = r.get("stream_states")
        if states:
            line += " Its PipeWire stream: %s after a shot, %s between ticks." % (
                "/".join(sorted(set(states["after a shot"]))) or "none",
                "/".join(sorted(set(states["between ticks"]))) or "none")
        frames = r.get("frames")
        if frames:
            line += (" A tick: %.2f frames taken in, %.2f left from before a resume, %.2f "
                     "resumes, %.2f rests" % tuple(frames[k] for k in
                                                   ("frame", "stale", "resume", "rest")))
            if frames["resume_to_frame_ms"] is not None:
                line += "; the first frame %.0f ms after the resume" % frames["resume_to_frame_ms"]
            if frames["frame_to_rest_ms"] is not None:
                line += ", the rest %.1f ms after it" % frames["frame_to_rest_ms"]
            line += "."
        medians = r["floor"].get("per_shot_medians")
        if medians:
            line += (" The floor counted from its shots' medians alone, as before: %s + %s." %
                     (fmt(medians["program"]), fmt(medians["display"])))
        reads = r.get("clipboard")
        if reads:
            line += " A read of the clipboard (xclip, CPU ms program / display server / " \
                    "reader): " + "; ".join(
                        "%s %.1f MB %.1f / %.1f / %.1f" % (t, v["bytes"] / 1e6, v["program_ms"],
                                                          v["display_ms"], v["reader_ms"])
                        for t, v in reads.items() if t != "offered") + \
                    " (%d image types offered)." % len(reads["offered"])
        print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("desktop", nargs="?", choices=("x11", "sway", "gnome", "kde"))
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--table")
    # For a look at what a tick costs at another interval (the table's
    # hour stays an hour of those ticks).
    parser.add_argument("--interval")
    parser.add_argument("--program")
    # KDE: Klipper running, its image history on, as a reader of every new clipboard.
    parser.add_argument("--history", action="store_true")
    a = parser.parse_args()
    if a.table:
        with open(a.table) as f:
            table([json.loads(line) for line in f if line.strip()])
        return
    a.idle_seconds, a.stop_seconds = a.seconds // 2, max(10, a.seconds // 4)
    build = os.path.abspath(a.build)
    use_build(build)
    # The floors' shots as far apart as the program's ticks: each starts as
    # cold as a tick does (bench_common.h).
    os.environ["QUENFOLD_FLOOR_SPACING_MS"] = str(int(float(a.interval or 3) * 1000))
    run = {"x11": run_x11, "sway": run_sway, "gnome": run_gnome, "kde": run_kde}[a.desktop]
    for row in run(build, a):
        print(json.dumps(row), flush=True)


if __name__ == "__main__":
    main()
