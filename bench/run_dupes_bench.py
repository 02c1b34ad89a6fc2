#!/usr/bin/env python3
"""Duplicate-finder benchmark: `kestrova-cli dupes` against fdupes, jdupes and rmlint.

Generates (once, deterministically) a data set of real files: many small files, a few large
ones, exact copies among both, and near-duplicates that differ from another file in one byte
outside the three 8 KiB samples the finder reads first (so only a full hash tells them apart).
Then, with a warm cache, runs every tool once per round in rotating order, checks that all of
them find the same groups, and prints median wall time and peak RSS (GNU time). With --record
the table replaces the "## Duplicates" section of bench/RESULTS.md.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GENERATOR_VERSION = "1"


def generate(root, seed, small_files, large_files):
    """Writes the data set; returns (files, bytes, expected duplicate groups)."""
    rng = random.Random(seed)
    os.makedirs(root)
    folders = [os.path.join(root, f"d{i:03d}") for i in range(200)]
    for f in folders:
        os.makedirs(f)
    written = 0
    files = 0
    groups = []

    def write(path, data):
        nonlocal written, files
        with open(path, "wb") as out:
            out.write(data)
        written += len(data)
        files += 1

    # Small files: 1 KiB .. 256 KiB, a third of them with copies elsewhere.
    for i in range(small_files):
        data = rng.randbytes(rng.randint(1024, 256 * 1024))
        path = os.path.join(rng.choice(folders), f"s{i:06d}.bin")
        write(path, data)
        if i % 3 == 0:
            group = [path]
            for c in range(rng.randint(1, 3)):
                copy = os.path.join(rng.choice(folders), f"s{i:06d}-copy{c}.bin")
                write(copy, data)
                group.append(copy)
            groups.append(group)
        elif i % 7 == 0:
            near = bytearray(data)
            near[len(near) // 3] ^= 0xFF
            write(os.path.join(rng.choice(folders), f"s{i:06d}-near.bin"), bytes(near))

    # Large files: 16 .. 96 MiB; some copied, some with a near-duplicate whose one changed byte
    # lies outside the samples at 0, size/2 - 4096 and size - 8192.
    for i in range(large_files):
        size = rng.randint(16, 96) << 20
        data = rng.randbytes(size)
        path = os.path.join(rng.choice(folders), f"L{i:03d}.dat")
        write(path, data)
        if i % 4 == 0:
            copy = os.path.join(rng.choice(folders), f"L{i:03d}-copy.dat")
            write(copy, data)
            groups.append([path, copy])
        elif i % 4 == 1:
            near = bytearray(data)
            near[size // 4] ^= 0xFF
            write(os.path.join(rng.choice(folders), f"L{i:03d}-near.dat"), bytes(near))
    return files, written, groups


def groups_of_blocks(text):
    """Groups from fdupes-style output: one path per line, groups separated by blank lines."""
    groups, current = [], []
    for line in text.splitlines():
        if line.strip():
            current.append(line.strip())
        elif current:
            groups.append(current)
            current = []
    if current:
        groups.append(current)
    return groups


def kestrova_groups(text):
    return [g["paths"] for g in json.loads(text)]


def canonical(groups):
    return sorted(tuple(sorted(g)) for g in groups if len(g) > 1)


def timed(cmd, cwd):
    with tempfile.NamedTemporaryFile("r") as t:
        full = ["/usr/bin/time", "-o", t.name, "-f", "%e %M"] + cmd
        r = subprocess.run(full, cwd=cwd, capture_output=True, text=True)
        wall, rss = t.read().split()[-2:]
    return r, float(wall), int(rss)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", default="/tmp/kestrova-dupes-data")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--small", type=int, default=20000, help="small files (default 20000)")
    ap.add_argument("--large", type=int, default=24, help="large files (default 24)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--record", action="store_true", help="write the table into bench/RESULTS.md")
    ap.add_argument("--clean", action="store_true", help="delete the data set afterwards")
    args = ap.parse_args()

    marker = args.dir + ".gen"
    spec = f"v{GENERATOR_VERSION} seed={args.seed} small={args.small} large={args.large}"
    if not (os.path.exists(marker) and open(marker).readline().strip() == spec):
        shutil.rmtree(args.dir, ignore_errors=True)
        print(f"generating {args.dir} ({spec})...", file=sys.stderr)
        started = time.time()
        files, written, expected = generate(args.dir, args.seed, args.small, args.large)
        with open(marker, "w") as m:
            m.write(spec + "\n" + json.dumps({"files": files, "bytes": written, "groups": expected}))
        print(f"generated in {time.time() - started:.1f} s", file=sys.stderr)
    info = json.loads(open(marker).read().split("\n", 1)[1])
    expected = canonical(info["groups"])

    cli = os.path.join(args.build, "kestrova-cli")
    tools = {
        "kestrova-cli dupes --min-size 1 --json": ([cli, "dupes", args.dir, "--min-size", "1", "--json"], kestrova_groups),
        "jdupes -r": (["jdupes", "-r", "-q", args.dir], groups_of_blocks),
        "fdupes -r": (["fdupes", "-r", "-q", args.dir], groups_of_blocks),
        "rmlint -T df": (["rmlint", "-T", "df", "-o", "fdupes", args.dir], groups_of_blocks),
    }
    names = list(tools)
    # Warm cache for every run: kestrova drops from the cache what its reads bring in (by
    # design), so the files are read once more, untimed, before each tool starts.
    all_files = [os.path.join(d, f) for d, _, fs in os.walk(args.dir) for f in fs]

    def warm():
        for i in range(0, len(all_files), 2000):
            subprocess.run(["cat"] + all_files[i:i + 2000], stdout=subprocess.DEVNULL)
    samples = {n: [] for n in names}
    notes = []
    work = tempfile.mkdtemp()
    try:
        for r in range(args.rounds):
            print(f"round {r + 1}/{args.rounds}", file=sys.stderr)
            for i in range(len(names)):
                name = names[(i + r) % len(names)]
                if name in samples and samples[name] is None:
                    continue
                cmd, parse = tools[name]
                if shutil.which(cmd[0]) is None and not os.path.exists(cmd[0]):
                    samples[name] = None
                    notes.append(f"{name}: not installed")
                    continue
                warm()
                res, wall, rss = timed(cmd, work)
                if res.returncode != 0:
                    samples[name] = None
                    notes.append(f"{name}: exit {res.returncode}: {res.stderr.strip()[:200]}")
                    continue
                found = canonical(parse(res.stdout))
                if found != expected:
                    notes.append(f"{name}: DIFFERENT groups ({len(found)} found, {len(expected)} expected)")
                samples[name].append((wall, rss))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    ref = samples.get("jdupes -r")
    ref_wall = statistics.median(w for w, _ in ref) if ref else None
    lines = ["| tool | median wall (s) | ratio to jdupes | median peak RSS (MiB) |",
             "| --- | ---: | ---: | ---: |"]
    for name in names:
        s = samples[name]
        if not s:
            lines.append(f"| {name} | skipped | | |")
            continue
        w = statistics.median(x for x, _ in s)
        m = statistics.median(x for _, x in s) / 1024
        ratio = f"{w / ref_wall:.2f}" if ref_wall else ""
        lines.append(f"| {name} | {w:.2f} | {ratio} | {m:.1f} |")
    summary = (f"Data: {info['files']} files, {info['bytes'] / 2**30:.2f} GiB, {len(expected)} duplicate "
               f"groups expected (every tool's groups checked against them).")
    table = "\n".join(lines)
    print(table)
    print(summary)
    for n in notes:
        print("note: " + n)

    if args.record:
        load = open("/proc/loadavg").read().split()[:3]
        cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
        rev = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
        section = "\n".join([
            "## Duplicates: generated data set",
            "",
            "Command: `bench/run_dupes_bench.py " + " ".join(sys.argv[1:]) + "`",
            "",
            f"- Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; machine: nproc {os.cpu_count()}, {cpu}; "
            f"load average before {' '.join(load)}; kestrova {rev}",
            f"- Method: warm cache; {args.rounds} rounds, each tool once per round in rotating order; medians; "
            "GNU time for wall time and peak RSS; every file is read once, untimed, before each run "
            "(kestrova drops from the page cache what its own reads bring in). kestrova's time includes its "
            "scan of the folder.",
            f"- {summary}",
            "",
            table,
            "",
        ] + [f"- note: {n}" for n in notes]) + "\n"
        path = os.path.join(REPO, "bench", "RESULTS.md")
        text = open(path).read() if os.path.exists(path) else "# Benchmarks\n"
        start = text.find("## Duplicates: generated data set")
        if start >= 0:
            end = text.find("\n## ", start + 1)
            text = text[:start] + section + (text[end + 1:] if end >= 0 else "")
        else:
            text = text.rstrip("\n") + "\n\n" + section
        open(path, "w").write(text)
        print("recorded in bench/RESULTS.md", file=sys.stderr)
    if args.clean:
        shutil.rmtree(args.dir, ignore_errors=True)
        os.remove(marker)


if __name__ == "__main__":
    main()
