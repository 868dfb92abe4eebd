"""What a shot costs sway, taken in turns: in one headless sway session
(scripts/with-sway.sh), blocks of S seconds one after another, R rounds of

  the session alone (the program's window shown, Stop pressed);
  the program ticking at 3 s, its window shown;
  the program ticking, its window moved off the output;
  the floor (bench/quenfold_floor), its shots 3 s apart,

  bash scripts/with-sway.sh /usr/bin/python3 bench/sway_blocks.py BUILD [--seconds S] [--rounds R]

prints a JSON line a block, then sway's CPU (with swaybg's) above the session
alone per shot, from the blocks alone taken together, and the process's own.
The session alone moves by more than a shot costs sway at 3 s; blocks in
turn put every kind of block under the same drift. The window off the output
tells sway's drawing of Picture1's change from the screencopy."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import hour_bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=4)
    a = parser.parse_args()
    hour_bench.use_build(a.build)
    hour_bench.use_program(os.path.join(a.build, "Quenfold"))
    from wayland_test import WaylandProgram, swaymsg

    folder = hour_bench.sway_photo(a.build)
    time.sleep(1)
    sway = hour_bench.Group([int(os.environ["QUENFOLD_COMPOSITOR_PID"])], ("swaybg",))

    p = WaylandProgram(env={"LC_ALL": "C"})
    p.start()
    time.sleep(2)
    program = hour_bench.Group([p.process.pid])
    shots = hour_bench.Shots(p.captures)
    blocks = []

    def block(kind):
        s0, p0, t0 = sway.run_ns(), program.run_ns(), time.monotonic()
        shots.sweep()
        if kind == "floor":
            out = tempfile.mkdtemp(prefix="quenfold-blocks-floor-")
            report = subprocess.run(
                [os.path.join(a.build, "bench", "quenfold_floor"), out,
                 str(max(1, a.seconds // 3 - 1)), "0"], capture_output=True, text=True,
                check=True, env=dict(os.environ, QUENFOLD_FLOOR_SPACING_MS="3000")).stdout
            shutil.rmtree(out)
            r = {k: float(v) for k, v in (line.split() for line in report.splitlines())}
            n, own_ms = int(r["shots"]), r["run_cpu_ms"] * r["shots"]
        else:
            n = shots.watch(a.seconds)
            own_ms = None
        seconds = time.monotonic() - t0
        if own_ms is None:
            own_ms = (program.run_ns() - p0) / 1e6
        row = {"kind": kind, "seconds": round(seconds, 2), "shots": n,
               "sway_ms": round((sway.run_ns() - s0) / 1e6, 2), "process_ms": round(own_ms, 2)}
        print(json.dumps(row), flush=True)
        blocks.append(row)

    def move(x):
        swaymsg("[con_id=%s]" % p.window, "move", "absolute", "position", str(x), "100")
        time.sleep(1)

    try:
        for _ in range(a.rounds):
            block("alone")
            p.press(2)  # Start: the focus starts on the picture
            time.sleep(3.5)  # past the first shot
            block("program")
            move(int(hour_bench.screen_size()[0]) + 1000)
            block("program, off the output")
            move(100)
            p.stop_capturing()
            time.sleep(3.5)
            block("floor")
            # Back to the picture, where the next round's Start counts from.
            p.keys("-M", "shift", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-m", "shift")
    finally:
        p.close()
        shutil.rmtree(folder)

    alone = [b for b in blocks if b["kind"] == "alone"]
    alone_ms_s = sum(b["sway_ms"] for b in alone) / sum(b["seconds"] for b in alone)
    print("the session alone: sway %.2f ms a second (blocks %s)" % (
        alone_ms_s, ", ".join("%.2f" % (b["sway_ms"] / b["seconds"]) for b in alone)))
    for kind in ("program", "program, off the output", "floor"):
        mine = [b for b in blocks if b["kind"] == kind]
        n = sum(b["shots"] for b in mine) or 1
        above = sum(b["sway_ms"] for b in mine) - alone_ms_s * sum(b["seconds"] for b in mine)
        print("%s: %d shots, sway above the session alone %.2f ms a shot, the process %.2f" % (
            kind, n, above / n, sum(b["process_ms"] for b in mine) / n))


if __name__ == "__main__":
    main()
