"""A long run of the real program at its shortest interval: QUENFOLD_SOAK_SHOTS
shots (10,000 unless told) at 1 ms. Resident memory, open files and the X
resources the program holds (pixmaps, windows, MIT-SHM segments) must stay
flat; every file must be a whole JPEG. How fast Stop and Exit answer is
printed for the reader, not judged: speed belongs to benchmarks."""

import os
import re
import subprocess
import time
import unittest

from program_test import EXIT, START, STOP, Program, jpeg_size, quiet, wait_for

SHOTS = int(os.environ.get("QUENFOLD_SOAK_SHOTS", "10000"))
WARM_UP = min(200, SHOTS // 5)
# Room for the allocator's and Qt's caches to settle; a leak of one screen a
# shot would pass it within a handful of shots.
RSS_SLACK_KB = 48 * 1024


def count_shots(program):
    try:
        return sum(1 for name in os.listdir(program.captures) if not name.startswith("."))
    except FileNotFoundError:
        return 0


def x_resources():
    """The program's X resources as xrestop counts them, by kind. Xvfb does not
    always know a client's pid, so the client is found by its name."""
    out = subprocess.run(["xrestop", "-b", "-m", "1"], capture_output=True, text=True).stdout
    for block in re.split(r"^\d+ - ", out, flags=re.M):
        if block.startswith("Qt Selection Owner for Quenfold") or block.startswith("Quenfold"):
            return {k.strip(): int(v) for k, v in re.findall(r"^\s+([a-zA-Z ]+?)\s*:\s*~?(\d+)$",
                                                              block, re.M)
                    if k.strip() in ("windows", "GCs", "pixmaps", "pictures", "pixmap bytes")}
    return {}


def shm_segments(pid):
    """MIT-SHM segments that the program made or last attached."""
    count = 0
    with open("/proc/sysvipc/shm") as f:
        header = f.readline().split()
        cpid, lpid = header.index("cpid"), header.index("lpid")
        for line in f:
            fields = line.split()
            if int(fields[cpid]) == pid or int(fields[lpid]) == pid:
                count += 1
    return count


def sample(program):
    pid = program.process.pid
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    return {
        "shots": count_shots(program),
        "rss_kb": rss,
        "fds": len(os.listdir("/proc/%d/fd" % pid)),
        "shm": shm_segments(pid),
        "x": x_resources(),
    }


class SoakTest(unittest.TestCase):
    def test_a_long_run_at_1_ms_stays_flat(self):
        p = Program()
        self.addCleanup(p.close)
        p.start()
        p.type_interval("0.0006")  # 1 ms
        began = time.monotonic()
        p.click(START)
        self.assertTrue(wait_for(lambda: count_shots(p) >= WARM_UP, timeout=600), "no shots")
        base = sample(p)
        samples = [base]
        step = max(SHOTS // 10, 1)
        next_mark = WARM_UP + step
        while count_shots(p) < SHOTS:
            self.assertIsNone(p.process.poll(), "the program ended")
            if count_shots(p) >= next_mark:
                samples.append(sample(p))
                next_mark += step
            time.sleep(0.2)
        samples.append(sample(p))
        elapsed = time.monotonic() - began

        # Stop: the moment the last shot lands after the click.
        clicked = time.time()
        p.click(STOP)
        # The shot under way when Stop came lands, however long a loaded
        # machine takes over it; then the folder stands still.
        settled = wait_for(lambda: quiet(p, seconds=1.5), timeout=60)
        self.assertTrue(settled, "shots after Stop")
        shots = sorted(settled[0])
        last_write = max(os.path.getmtime(os.path.join(p.captures, s)) for s in shots)
        stop_answer = max(0.0, last_write - clicked)
        time.sleep(1.0)
        self.assertEqual(sorted(p.shots()), shots, "shots after Stop")

        # Exit, while capturing again.
        p.type_interval("0.0006")
        p.click(START)
        wait_for(lambda: count_shots(p) > len(shots), timeout=60)
        clicked = time.monotonic()
        p.click(EXIT)
        self.assertTrue(p.ended_within(60), "Exit did not end the program")
        exit_answer = time.monotonic() - clicked - 0.1  # the click helper waits 0.1 s

        print("\nsoak: %d shots in %.1f s (%.1f ms a shot)" %
              (samples[-1]["shots"], elapsed, 1000 * elapsed / max(samples[-1]["shots"], 1)))
        for s in samples:
            print("soak: %(shots)6d shots  rss %(rss_kb)7d kB  fds %(fds)3d  shm %(shm)d  x %(x)s" % s)
        print("soak: Stop answered within %.2f s, Exit within %.2f s" % (stop_answer, exit_answer))

        last = samples[-1]
        self.assertLess(last["rss_kb"] - base["rss_kb"], RSS_SLACK_KB, "resident memory grows")
        self.assertLessEqual(last["fds"], base["fds"] + 2, "open files grow")
        self.assertLessEqual(last["shm"], max(base["shm"], 1), "MIT-SHM segments grow")
        self.assertTrue(base["x"], "xrestop does not show the program")
        for kind in ("windows", "GCs", "pixmaps", "pictures"):
            self.assertLessEqual(last["x"][kind], base["x"][kind] + 2, "X %s grow" % kind)
        # Qt keeps a backing store for the window; its size may change once.
        self.assertLessEqual(last["x"]["pixmap bytes"], 2 * base["x"]["pixmap bytes"] + (4 << 20),
                             "X pixmap memory grows")
        leftovers = [s for s in os.listdir(p.captures) if s.startswith(".")]
        self.assertEqual(leftovers, [], "partial files left")
        broken = [s for s in p.shots() if jpeg_size(os.path.join(p.captures, s)) is None]
        self.assertEqual(broken, [], "not whole JPEGs")


if __name__ == "__main__":
    unittest.main()
