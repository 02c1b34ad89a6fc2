#!/usr/bin/env bash
# Live-update benchmark: processor time that `kestrova-cli watch` spends following a burst of
# new files in one watched folder (events read, looked up, merged and patched into the tree),
# against the processor time of scanning the same folder afresh (kestrova-cli scan, du, gdu,
# ncdu). Run from anywhere; see --help.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=100000
rounds=3
build_dir=$repo/build
do_build=1
baseline=""
record=0
invocation="bench/run_live_bench.sh"
if (($#)); then invocation+=$(printf ' %q' "$@"); fi

usage() {
  cat <<'EOF'
usage: bench/run_live_bench.sh [options]
  --files N        files created in the watched folder (default 100000)
  --rounds R       rounds; medians are reported (default 3)
  --build DIR      build folder (default <repo>/build)
  --no-build       do not build kestrova-cli first
  --baseline CLI   also measure another kestrova-cli (an older build) the same way
  --record         also append the results to bench/RESULTS.md
Each round: start `kestrova-cli watch` on an empty folder, wait until it watches, create N
one-byte files in the folder, wait until it prints the total of N bytes and its processor
time stops growing, and take the processor time (user + system) it used from the first
file on. Then the same folder is scanned by each scanner and its processor time taken.
EOF
}

while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --baseline) baseline=$2; shift 2 ;;
    --record) record=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if ((do_build)); then ninja -C "$build_dir" -j2 kestrova-cli >/dev/null; fi
cli=$build_dir/kestrova-cli
tck=$(getconf CLK_TCK)
work=$(mktemp -d /tmp/kestrova-live-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Processor time of a process so far, in clock ticks (utime + stime of /proc/PID/stat).
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Seconds of processor time one watcher spends on the burst.
live_round() {
  local prog=$1 dir=$work/watched out=$work/out
  rm -rf "$dir"; mkdir "$dir"
  "$prog" watch "$dir" >"$out" 2>/dev/null &
  local pid=$!
  for _ in $(seq 600); do grep -q '^watching ' "$out" && break; sleep 0.1; done
  local before; before=$(cpu_ticks "$pid")
  python3 - "$dir" "$files" <<'EOF'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(d, "f%07d" % i), "wb") as f:
        f.write(b"x")
EOF
  for _ in $(seq 6000); do grep -q "^size    $files bytes" "$out" && break; sleep 0.1; done
  if ! grep -q "^size    $files bytes" "$out"; then
    echo "$prog did not reach $files bytes" >&2; kill "$pid"; wait "$pid" || true; echo nan; return
  fi
  # Settled once a second passes without processor time.
  local last now; last=$(cpu_ticks "$pid")
  while sleep 1; now=$(cpu_ticks "$pid"); ((now != last)); do last=$now; done
  kill -INT "$pid"; wait "$pid" || true
  awk -v a="$before" -v b="$now" -v t="$tck" 'BEGIN { printf "%.2f\n", (b - a) / t }'
}

# Seconds of processor time (user + system) of one command and everything it waited for.
scan_cpu() {
  python3 - "$@" <<'EOF'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.2f" % (r.ru_utime + r.ru_stime))
EOF
}

declare -A live scans
for ((r = 1; r <= rounds; r++)); do
  live[kestrova]+="$(live_round "$cli") "
  if [[ -n $baseline ]]; then live[baseline]+="$(live_round "$baseline") "; fi
done
# The folder as the last round left it: N files.
for ((r = 1; r <= rounds; r++)); do
  scans[kestrova-cli scan]+="$(scan_cpu "$cli" scan "$work/watched") "
  scans[du -sb]+="$(scan_cpu du -sb "$work/watched") "
  if command -v gdu >/dev/null; then scans[gdu -n -p]+="$(scan_cpu gdu -n -p "$work/watched") "; fi
  if command -v ncdu >/dev/null; then scans[ncdu -0 -o /dev/null]+="$(scan_cpu ncdu -0 -o /dev/null "$work/watched") "; fi
done

scan_ref=$(tr ' ' '\n' <<<"${scans[kestrova-cli scan]}" | grep . | median)
report=$work/report
{
  echo "Command: \`$invocation\`"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Machine: nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- kestrova $(git -C "$repo" describe --always --dirty); rounds: $rounds; medians of processor time (user + system)"
  echo
  echo "| what | CPU (s) | ratio to a fresh kestrova-cli scan |"
  echo "| --- | ---: | ---: |"
  for k in kestrova baseline; do
    [[ -n ${live[$k]:-} ]] || continue
    m=$(tr ' ' '\n' <<<"${live[$k]}" | grep . | median)
    label="kestrova-cli watch, $files new files"
    [[ $k == baseline ]] && label="$label (baseline: $baseline)"
    echo "| $label | $m | $(awk -v a="$m" -v b="$scan_ref" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }') |"
  done
  for k in "kestrova-cli scan" "du -sb" "gdu -n -p" "ncdu -0 -o /dev/null"; do
    [[ -n ${scans[$k]:-} ]] || continue
    m=$(tr ' ' '\n' <<<"${scans[$k]}" | grep . | median)
    echo "| $k of the folder | $m | $(awk -v a="$m" -v b="$scan_ref" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }') |"
  done
} >"$report"
cat "$report"
if ((record)); then
  { echo; echo "## Live updates: $files new files in one watched folder"; echo; cat "$report"; } >>"$repo/bench/RESULTS.md"
fi
