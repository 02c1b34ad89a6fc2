#!/usr/bin/env bash
# The scan benchmark on a matrix of trees: generated trees of 100,000, 1,000,000 (three shapes)
# and 10,000,000 files, and /usr as this machine has it. Each tree gets its own table from
# bench/run_scan_bench.sh; this script adds one summary table (ratio to the floor and bytes
# per entry on every tree) and a growth table (time and memory per entry from 1M to 10M
# files). Run from anywhere; see --help.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
record=0
build_dir=$repo/build
big=1
usr_path=/usr
invocation="bench/run_scan_matrix.sh"
if (($#)); then invocation+=$(printf ' %q' "$@"); fi

usage() {
  cat <<'EOF'
usage: bench/run_scan_matrix.sh [options]
  --rounds R     rounds per tree (default 3)
  --build DIR    build folder (default <repo>/build)
  --no-big       leave out the 10,000,000-file tree (it takes about 11 million inodes, some
                 4 GiB of folders and a quarter of an hour to make)
  --usr DIR      the real tree to measure (default /usr)
  --record       write every table into bench/RESULTS.md
The deep, wide and 10M trees are deleted after their runs (inodes); the 100k and the 1M home
trees stay for the other benchmarks.
EOF
}

while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --no-big) big=0; shift ;;
    --usr) usr_path=$2; shift 2 ;;
    --record) record=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summary=$work/summary.tsv
: >"$summary"

common=(--rounds "$rounds" --build "$build_dir" --summary "$summary")
((record)) && common+=(--record)

cmake --build "$build_dir" --target floor_walk gen_tree run_timed kestrova-cli >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
common+=(--no-build)

bench=$repo/bench/run_scan_bench.sh
"$bench" "${common[@]}" --files 100000 --seed 1 --tree /tmp/kestrova-bench-100k
"$bench" "${common[@]}" --files 1000000 --seed 1 --tree /tmp/kestrova-bench-tree
"$bench" "${common[@]}" --files 1000000 --seed 2 --shape deep --tree /tmp/kestrova-bench-deep --clean
"$bench" "${common[@]}" --files 1000000 --seed 3 --shape wide --tree /tmp/kestrova-bench-wide --clean
"$bench" "${common[@]}" --path "$usr_path"
if ((big)); then
  # gdu keeps about 900 bytes per entry: 10 GB here, more than is fair to ask of a shared machine.
  start=$(date +%s)
  "$bench" "${common[@]}" --files 10000000 --seed 1 --tree /tmp/kestrova-bench-10m --skip gdu --clean
  log "10M tree: $(($(date +%s) - start)) s in all (making it, the rounds, deleting it)"
fi

report=$work/report.md
python3 - "$summary" >"$report" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
def num(s):
    try: return float(s)
    except ValueError: return None
print("| tree | entries | kestrova (s) | floor (s) | ratio to floor | floor, pool's threads (s) "
      "| ratio to it | peak RSS (MiB) | bytes per entry | above the fixed cost |")
print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
per = {}
fixed = None
for name, entries, kw, fw, krss, pw, empty in rows:
    n, k, f, r, p, e = int(entries), num(kw), num(fw), num(krss), num(pw), num(empty)
    fixed = e or fixed
    ratio = f"{k / f:.2f}" if k and f else "n/a"
    pool_ratio = f"{k / p:.2f}" if k and p else "n/a"
    mib = f"{r / 1024:.1f}" if r else "n/a"
    bpe = f"{r * 1024 / n:.0f}" if r else "n/a"
    above = f"{(r - e) * 1024 / n:.0f}" if r and e else "n/a"
    print(f"| {name} | {n:,} | {kw} | {fw} | {ratio} | {pw} | {pool_ratio} | {mib} | {bpe} | {above} |")
    per[name] = (n, k, f, r)
if fixed:
    print()
    print(f"Fixed cost: kestrova-cli's peak RSS on an empty folder is {fixed / 1024:.1f} MiB (program, "
          "libraries, the pool's threads); \"above the fixed cost\" is the peak RSS less that, per entry.")
one = per.get("1000000 files, home shape, seed 1")
ten = per.get("10000000 files, home shape, seed 1")
if one and ten and all(v for v in one + ten):
    print()
    print("Growth from 1M to 10M files (home shape, seed 1): per entry")
    print()
    print("| tree | kestrova (µs) | floor (µs) | ratio to floor | peak RSS (bytes) |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for label, (n, k, f, r) in (("1M", one), ("10M", ten)):
        print(f"| {label} | {k * 1e6 / n:.2f} | {f * 1e6 / n:.2f} | {k / f:.2f} | {r * 1024 / n:.0f} |")
    print(f"| 10M / 1M | {(ten[1] / ten[0]) / (one[1] / one[0]):.2f} | "
          f"{(ten[2] / ten[0]) / (one[2] / one[0]):.2f} | | "
          f"{(ten[3] / ten[0]) / (one[3] / one[0]):.2f} |")
EOF
cat "$report"

if ((record)); then
  section=$work/section.md
  {
    echo "## Scan matrix"
    echo
    echo "Command: \`$invocation\`"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); each tree's own table is in its own section" \
      "(\"Scan: …\"), with the machine, the load and the other tools."
    echo "- Ratio: kestrova-cli's median wall time over floor_walk's (the 2-thread floor), both" \
      "from the same rounds, and over floor_walk's with as many threads as kestrova's pool" \
      "(max(2, round(1.5 x physical cores))); bytes per entry: kestrova-cli's median peak RSS" \
      "over files + folders."
    echo
    cat "$report"
  } >"$section"
  record_results "$section"
fi
