#!/usr/bin/env python3
"""Duplicate-finder benchmark: `kestrova-cli dupes` against jdupes, fdupes and rmlint.

Three sets in one run: a generated data set, /usr/share and /usr/lib (--sets picks). The
generated set is written once, deterministically: many small files, a few large ones, exact
copies among both, and near-duplicates that differ from another file in one byte outside the
three 8 KiB samples the finder reads first (so only a full hash tells them apart).

For each set, with a warm cache: every tool runs once untimed, then once per round in rotating
order; medians of wall time and peak RSS (GNU time), and each tool's ratio to jdupes. Groups are
checked: on the generated set against the generator's list, on the system folders against
jdupes' (see same_groups for exactly what is compared). With --record the tables replace the
measured part of the "## Duplicates" section of bench/RESULTS.md.
"""
import argparse
import json
import math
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


# kestrova-cli dupes applies the settings' default filters; the other tools see every file.
# Their groups are narrowed to the files kestrova considers: within the kept files, files of
# equal content are still exactly the members of one group, so nothing else changes.
DEFAULT_IGNORED_NAMES = {".trash", "lost+found"}
DEFAULT_IGNORED_NAME_PREFIXES = (".trash-",)  # ".Trash-*"
DEFAULT_IGNORED_PATHS = ("/proc", "/sys")
DEFAULT_IGNORED_EXTS = {"so"}


def kestrova_ignores(path):
    name = os.path.basename(path)
    dot = name.rfind(".")
    if dot > 0 and name[dot + 1:].lower() in DEFAULT_IGNORED_EXTS:
        return True
    pieces = [p.lower() for p in path.split("/") if p not in ("", ".", "..")]
    if any(p in DEFAULT_IGNORED_NAMES or p.startswith(DEFAULT_IGNORED_NAME_PREFIXES) for p in pieces):
        return True
    if any(path.lower() == p or path.lower().startswith(p + "/") for p in DEFAULT_IGNORED_PATHS):
        return True
    return name.startswith(".")


def file_groups(groups, narrow):
    """Each group as the set of files it holds, a file being (device, inode): every name of a
    hard-linked file counts as that one file. Groups of fewer than two files are dropped."""
    out = set()
    for g in groups:
        files = set()
        for p in g:
            if narrow and kestrova_ignores(p):
                continue
            st = os.lstat(p)
            files.add((st.st_dev, st.st_ino))
        if len(files) > 1:
            out.add(frozenset(files))
    return out


def same_groups(found, reference, narrow):
    """Compares the set of groups, each as its set of files (see file_groups). jdupes without
    -H keeps one name of a hard-linked file and leaves its other names out, kestrova lists all
    of them as one copy: comparing files, not names, leaves exactly that difference out.
    Returns (equal, text)."""
    a, b = file_groups(found, narrow), file_groups(reference, True)
    if a == b:
        return True, f"{len(a)} groups of {sum(len(g) for g in a)} files, same as jdupes"
    return False, (f"DIFFERENT from jdupes: {len(a - b)} groups only here, {len(b - a)} only in jdupes "
                   f"({len(a)} vs {len(b)} groups)")


def timed(cmd, cwd):
    with tempfile.NamedTemporaryFile("r") as t:
        full = ["/usr/bin/time", "-o", t.name, "-f", "%e %M"] + cmd
        r = subprocess.run(full, cwd=cwd, capture_output=True, text=True)
        wall, rss = t.read().split()[-2:]
    return r, float(wall), int(rss)


def tools_for(cli, root, everything, baseline=None):
    tools = {
        "kestrova-cli dupes --min-size 1 --json": ([cli, "dupes", root, "--min-size", "1", "--json"], kestrova_groups),
        "jdupes -r": (["jdupes", "-r", "-q", root], groups_of_blocks),
    }
    if baseline:
        tools[f"kestrova-cli (baseline: {baseline})"] = (
            [baseline, "dupes", root, "--min-size", "1", "--json"], kestrova_groups)
    if everything:
        tools["fdupes -r"] = (["fdupes", "-r", "-q", root], groups_of_blocks)
        tools["rmlint -T df"] = (["rmlint", "-T", "df", "-o", "fdupes", root], groups_of_blocks)
    return tools


def warm(root):
    """Reads every file once, so kestrova (which drops from the page cache what its own reads
    had to bring in) starts every run from a warm cache like the others."""
    files = [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs]
    for i in range(0, len(files), 2000):
        subprocess.run(["cat", "--"] + files[i:i + 2000], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def measure(label, root, tools, rounds, check):
    """Runs the tools on root; returns (table lines, notes)."""
    names = list(tools)
    samples = {n: [] for n in names}
    notes = []
    work = tempfile.mkdtemp()
    try:
        for name in list(names):
            cmd, _ = tools[name]
            if shutil.which(cmd[0]) is None and not os.path.exists(cmd[0]):
                samples[name] = None
                notes.append(f"{name}: not installed")
        warm(root)
        for name in names:  # the untimed warm-up run of each tool
            if samples[name] is not None:
                subprocess.run(tools[name][0], cwd=work, capture_output=True)
        outputs = {}
        for r in range(rounds):
            print(f"{label}: round {r + 1}/{rounds}", file=sys.stderr)
            for i in range(len(names)):
                name = names[(i + r) % len(names)]
                if samples[name] is None:
                    continue
                cmd, parse = tools[name]
                warm(root)
                res, wall, rss = timed(cmd, work)
                if res.returncode != 0:
                    samples[name] = None
                    notes.append(f"{name}: exit {res.returncode}: {res.stderr.strip()[:200]}")
                    continue
                outputs.setdefault(name, parse(res.stdout))
                samples[name].append((wall, rss))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for name, groups in outputs.items():
        ok, text = check(name, groups)
        notes.append(f"{name}: {text}")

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
    return lines, notes


def tree_size(root):
    files = size = 0
    for d, _, fs in os.walk(root):
        for f in fs:
            try:
                st = os.lstat(os.path.join(d, f))
            except OSError:
                continue
            files += 1
            size += st.st_size
    return files, size


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", default="/tmp/kestrova-dupes-data")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--small", type=int, default=20000, help="small files (default 20000)")
    ap.add_argument("--large", type=int, default=24, help="large files (default 24)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--sets", default="generated,/usr/share,/usr/lib",
                    help="comma-separated: 'generated' and/or folders (default: generated,/usr/share,/usr/lib)")
    ap.add_argument("--all-tools", action="store_true",
                    help="fdupes and rmlint on the folders too (always on the generated set)")
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--baseline", help="another kestrova-cli to measure alongside (an earlier build)")
    ap.add_argument("--record", action="store_true", help="write the tables into bench/RESULTS.md")
    ap.add_argument("--clean", action="store_true", help="delete the data set afterwards")
    args = ap.parse_args()
    cli = os.path.join(args.build, "kestrova-cli")
    load_before = open("/proc/loadavg").read().split()[:3]

    blocks = []
    for entry in [e for e in args.sets.split(",") if e]:
        if entry == "generated":
            marker = args.dir + ".gen"
            spec = f"v{GENERATOR_VERSION} seed={args.seed} small={args.small} large={args.large}"
            # The set may have been deleted (a /tmp cleanup) while its marker stayed.
            if not (os.path.isdir(args.dir) and os.path.exists(marker)
                    and open(marker).readline().strip() == spec):
                shutil.rmtree(args.dir, ignore_errors=True)
                print(f"generating {args.dir} ({spec})...", file=sys.stderr)
                started = time.time()
                files, written, expected = generate(args.dir, args.seed, args.small, args.large)
                with open(marker, "w") as m:
                    m.write(spec + "\n" + json.dumps({"files": files, "bytes": written, "groups": expected}))
                print(f"generated in {time.time() - started:.1f} s", file=sys.stderr)
            info = json.loads(open(marker).read().split("\n", 1)[1])
            expected = canonical(info["groups"])

            def check(name, groups, expected=expected):
                found = canonical(groups)
                if found == expected:
                    return True, f"the {len(expected)} expected groups"
                return False, f"DIFFERENT groups ({len(found)} found, {len(expected)} expected)"
            title = f"generated set ({spec})"
            about = (f"{info['files']} files, {info['bytes'] / 2**30:.2f} GiB, {len(expected)} duplicate groups "
                     "expected; every tool's groups (as sets of paths) checked against the generator's list")
            lines, notes = measure("generated", args.dir, tools_for(cli, args.dir, True, args.baseline), args.rounds, check)
        else:
            root = os.path.abspath(entry)
            reference = {}

            def check(name, groups, reference=reference):
                if name == "jdupes -r":
                    return True, f"{len(file_groups(groups, True))} groups (the reference)"
                if "jdupes -r" not in reference:
                    return False, "no jdupes groups to compare with"
                return same_groups(groups, reference["jdupes -r"], not name.startswith("kestrova"))
            tools = tools_for(cli, root, args.all_tools, args.baseline)
            # The reference first: the check of the others needs it.
            jd = subprocess.run(tools["jdupes -r"][0], capture_output=True, text=True)
            reference["jdupes -r"] = groups_of_blocks(jd.stdout)
            files, size = tree_size(root)
            title = root
            about = f"{files} files, {size / 2**30:.2f} GiB"
            lines, notes = measure(root, root, tools, args.rounds, check)
        print(f"\n{title}: {about}")
        print("\n".join(lines))
        for n in notes:
            print("note: " + n)
        blocks.append((title, about, lines, notes))
    load_after = open("/proc/loadavg").read().split()[:3]

    if args.record:
        cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
        rev = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
        out = [
            "Command: `bench/run_dupes_bench.py " + " ".join(sys.argv[1:]) + "`",
            "",
            f"- Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; machine: nproc {os.cpu_count()}, {cpu}; "
            f"load average before {' '.join(load_before)}, after {' '.join(load_after)}; kestrova {rev}",
            f"- Method: per set, one untimed run of each tool, then {args.rounds} rounds, each tool once per round in "
            "rotating order; medians; GNU time for wall time and peak RSS; every file of the set is read once, "
            "untimed, before each run (kestrova drops from the page cache what its own reads had to bring in). "
            "kestrova's time includes its scan of the folder. kestrova-cli uses the settings' default filters "
            "(hidden files, .so, trash folders, lost+found, /proc, /sys); the other tools' groups "
            "are narrowed to the same files before comparing.",
            "- Groups compared on the system folders: the set of groups, each group as the set of files it holds "
            "(a file: device and inode, so the several names kestrova lists for one hard-linked file count once, "
            "as jdupes without -H lists one of them).",
        ]
        for title, about, lines, notes in blocks:
            out += ["", f"### {title}", "", f"{about}.", ""] + lines + [""] + [f"- {n}" for n in notes]
        measured = "\n".join(out) + "\n"
        path = os.path.join(REPO, "bench", "RESULTS.md")
        text = open(path).read()
        begin, end = "<!-- dupes-bench:begin -->\n", "<!-- dupes-bench:end -->\n"
        if begin in text and end in text:
            a = text.index(begin) + len(begin)
            text = text[:a] + measured + text[text.index(end):]
        else:
            text = text.rstrip("\n") + "\n\n## Duplicates\n\n" + begin + measured + end
        open(path, "w").write(text)
        print("recorded in bench/RESULTS.md", file=sys.stderr)
    if args.clean:
        shutil.rmtree(args.dir, ignore_errors=True)
        os.remove(args.dir + ".gen")


if __name__ == "__main__":
    main()
