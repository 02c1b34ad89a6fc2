#!/usr/bin/env bash
# Cold-cache scan benchmark: the first scan after a boot. Before every run the page cache,
# dentries and inodes are dropped (sync; echo 3 > /proc/sys/vm/drop_caches), then the floor
# (floor_walk) at several thread counts, `kestrova-cli scan`, gdu and du walk the same folder,
# on 2 cores (the pool sized for 2 by with_cores.sh and every thread kept on CPUs 0 and 1 by
# taskset) and on all cores. Each is compared with the floor at its best thread count. Needs
# root; skipped otherwise. Run from anywhere; see --help.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
record=0
build_dir=$repo/build
path=/usr
floor_threads=(2 3 4 8 16)
cli=""
compare=""
invocation="bench/run_cold_bench.sh"
if (($#)); then invocation+=$(printf ' %q' "$@"); fi

usage() {
  cat <<'EOF'
usage: bench/run_cold_bench.sh [options]
  --rounds R     rounds (default 3); each drops the caches before every run, which slows
                 everything else on the machine for a moment: keep them few
  --path DIR     the folder to walk (default /usr)
  --build DIR    build folder (default <repo>/build)
  --cli PATH     the kestrova-cli to time (default the build folder's, built first); for
                 another build of the program, such as the one before a change
  --compare PATH also time this kestrova-cli in the same rounds (another build, such as the
                 one before a change): the machine's load and the disk's mood change more
                 between runs of the benchmark than within one
  --record       also write the tables into bench/RESULTS.md
Prints, for 2 cores and for all cores, a markdown table: median wall time of each tool and its
ratio to the floor at its best thread count (the lowest median among 2, 3, 4, 8 and 16).
EOF
}

while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --path) path=${2%/}; path=${path:-/}; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    --compare) compare=$2; shift 2 ;;
    --record) record=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "--rounds must be a positive number" >&2; exit 2; }
[ -d "$path" ] || { echo "not a folder: $path" >&2; exit 2; }

if (($(id -u) != 0)) || [ ! -w /proc/sys/vm/drop_caches ]; then
  echo "run_cold_bench: skipped: dropping the caches needs root (/proc/sys/vm/drop_caches)" >&2
  exit 0
fi

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

targets=(floor_walk run_timed)
[ -n "$cli" ] || { targets+=(kestrova-cli); cli=$build_dir/kestrova-cli; }
cmake --build "$build_dir" --target "${targets[@]}" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
floor_walk=$build_dir/bench/floor_walk
timer=$build_dir/bench/run_timed
for p in "$cli" ${compare:+"$compare"}; do
  [ -x "$p" ] || { echo "not a program: $p" >&2; exit 2; }
done

tools=()
for n in "${floor_threads[@]}"; do tools+=("floor$n"); done
tools+=(kestrova)
[ -z "$compare" ] || tools+=(compare)
command -v gdu >/dev/null && tools+=(gdu)
tools+=(du)

tool_command() {
  case $1 in
    floor*) cmd=("$floor_walk" --threads "${1#floor}" "$path") ;;
    kestrova) cmd=("$cli" scan "$path" --json) ;;
    compare) cmd=("$compare" scan "$path" --json) ;;
    gdu) cmd=(gdu -n -p "$path") ;;
    du) cmd=(du -sb "$path") ;;
  esac
}
label() {
  case $1 in
    floor*) echo "floor_walk --threads ${1#floor}" ;;
    kestrova) echo "kestrova-cli scan --json" ;;
    compare) echo "kestrova-cli scan --json ($compare)" ;;
    gdu) echo "gdu -n -p" ;;
    du) echo "du -sb" ;;
  esac
}

all=$(nproc)
settings=(2 "$all")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
report=$work/report.md
: >"$report"
for cores in "${settings[@]}"; do
  # The timer runs inside the prefix, so the namespace and the mount are not timed.
  if ((cores < all)); then
    prefix=("$repo/bench/with_cores.sh" "$cores" taskset -c "0-$((cores - 1))")
  else
    prefix=()
  fi
  for t in "${tools[@]}"; do : >"$work/$cores.$t.wall"; done
  for ((r = 0; r < rounds; r++)); do
    log "$cores cores: round $((r + 1))/$rounds"
    for ((i = 0; i < ${#tools[@]}; i++)); do
      t=${tools[(i + r) % ${#tools[@]}]}
      tool_command "$t"
      sync
      echo 3 >/proc/sys/vm/drop_caches
      if ! "${prefix[@]}" "$timer" "$work/time" "${cmd[@]}" >"$work/out" 2>"$work/err"; then
        log "$t failed: $(head -n 1 "$work/err")"
        continue
      fi
      read -r wall _ < <(tail -n 1 "$work/time")
      echo "$wall" >>"$work/$cores.$t.wall"
    done
  done
  best=""; best_tool=""
  for n in "${floor_threads[@]}"; do
    [ -s "$work/$cores.floor$n.wall" ] || continue
    m=$(median "$work/$cores.floor$n.wall")
    if [ -z "$best" ] || awk -v a="$m" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$m; best_tool=$n
    fi
  done
  {
    if ((cores < all)); then
      echo "### $cores cores (\`with_cores.sh $cores taskset -c 0-$((cores - 1))\`)"
    else
      echo "### All $cores cores"
    fi
    echo
    echo "| tool | median wall (s) | ratio to the floor's best |"
    echo "| --- | ---: | ---: |"
    for t in "${tools[@]}"; do
      if [ ! -s "$work/$cores.$t.wall" ]; then
        echo "| $(label "$t") | failed | |"
        continue
      fi
      awk -v name="$(label "$t")" -v w="$(median "$work/$cores.$t.wall")" -v b="$best" 'BEGIN {
        printf "| %s | %.3f | %s |\n", name, w, (b > 0) ? sprintf("%.2f", w / b) : "n/a" }'
    done
    echo
    echo "Floor's best: $best_tool threads, $best s."
    echo
  } >>"$report"
done
cat "$report"

if ((record)); then
  section=$work/section.md
  {
    echo "## Cold cache: $path"
    echo
    echo "Command: \`$invocation\`"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- |
      sed 's/^ *//'), $(awk '/MemTotal/ { printf "%.0f GiB RAM", $2 / 1048576 }' /proc/meminfo)," \
      "Linux $(uname -r), $(findmnt -n -o FSTYPE,SOURCE -T "$path" 2>/dev/null | tr -s ' ')"
    echo "- Method: \`sync; echo 3 > /proc/sys/vm/drop_caches\` before every run; rounds:" \
      "$rounds, each running every tool once in rotating order; medians; wall time from" \
      "bench/run_timed; load average before the rounds $load_before"
    echo "- Versions: $(du --version | head -n 1); gdu $(gdu --version 2>/dev/null |
      sed -n 's/^Version:[[:space:]]*//p'); kestrova $(git -C "$repo" describe --always --dirty \
        2>/dev/null || echo unknown)"
    echo
    cat "$report"
  } >"$section"
  record_results "$section"
fi
