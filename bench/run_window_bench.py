#!/usr/bin/env python3
"""Launch to first chart: the window against the command-line scan of the same folder.

Each round runs `kestrova-cli scan FOLDER --top 1` (wall time), then starts `kestrova FOLDER`
under a virtual display with KESTROVA_FIRST_PAINT set and takes the time from the launch to
the window's "first chart" line on standard error, and its peak memory (VmHWM) and resident
memory split into anonymous and file-backed pages two seconds after that. Medians are reported; the goal is a first chart within
the command-line scan's time plus 0.3 s, and at most 60 MiB of peak memory for /usr.

usage: bench/run_window_bench.py [--folder /usr] [--rounds 5] [--build DIR]
Run it on its own (it starts one Xvfb for the whole run with xvfb-run).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def vm(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0  # MiB
    return float("nan")


def window_round(app, folder):
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, KESTROVA_FIRST_PAINT="1")
    start = time.time_ns()
    proc = subprocess.Popen([app, folder], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=env, text=True)
    first = None
    deadline = time.time() + 120
    try:
        for line in proc.stderr:
            m = re.search(r"first chart at (\d+) ns", line)
            if m:
                first = (int(m.group(1)) - start) / 1e9
                break
            if time.time() > deadline:
                break
        time.sleep(2)
        peak, rss = vm(proc.pid, "VmHWM"), (vm(proc.pid, "RssAnon"), vm(proc.pid, "RssFile"))
    finally:
        proc.kill()
        proc.wait()
        subprocess.run(["rm", "-rf", home])
    return first, peak, rss


def cli_round(cli, folder):
    start = time.monotonic()
    subprocess.run([cli, "scan", folder, "--top", "1"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--folder", default="/usr")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if not args.inner and "DISPLAY" not in os.environ:
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24", sys.executable, __file__,
               "--inner", "--folder", args.folder, "--rounds", str(args.rounds),
               "--build", args.build]
        sys.exit(subprocess.call(cmd))
    app = os.path.join(args.build, "kestrova")
    cli = os.path.join(args.build, "kestrova-cli")
    cli_round(cli, args.folder)  # warm the cache
    clis, firsts, peaks, rsss = [], [], [], []
    for _ in range(args.rounds):
        clis.append(cli_round(cli, args.folder))
        first, peak, rss = window_round(app, args.folder)
        if first is None:
            print("the window printed no first chart", file=sys.stderr)
            sys.exit(1)
        firsts.append(first)
        peaks.append(peak)
        rsss.append(rss)
    c, w = statistics.median(clis), statistics.median(firsts)
    print(f"folder {args.folder}, {args.rounds} rounds, medians; load {os.getloadavg()[0]:.1f}")
    print("| what | median | goal |")
    print("| --- | ---: | --- |")
    print(f"| kestrova-cli scan (s) | {c:.2f} | |")
    print(f"| window: launch to first chart (s) | {w:.2f} | at most {c + 0.3:.2f} |")
    print(f"| window minus command line (s) | {w - c:.2f} | at most 0.30 |")
    print(f"| window peak memory (MiB) | {statistics.median(peaks):.1f} | at most 60 |")
    print(f"| of it, anonymous (the process's own data) (MiB) | {statistics.median(r[0] for r in rsss):.1f} | |")
    print(f"| of it, file-backed (libraries, fonts) (MiB) | {statistics.median(r[1] for r in rsss):.1f} | |")


if __name__ == "__main__":
    main()
