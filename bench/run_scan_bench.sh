#!/usr/bin/env bash
# Scan benchmark: wall time and peak memory of `kestrova-cli scan` against the floor
# (floor_walk: the system calls any scanner must make) and against du, gdu and ncdu, all on one
# generated tree (or an existing folder) with a warm cache. Run from anywhere; see --help.
# bench/run_scan_matrix.sh runs it on several trees.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=1000000
tree=/tmp/kestrova-bench-tree
rounds=5
seed=1
shape=home
path=""
summary=""
declare -A skip_tool=()
record=0
build_dir=$repo/build
do_build=1
clean=0
invocation="bench/run_scan_bench.sh"
if (($#)); then invocation+=$(printf ' %q' "$@"); fi

usage() {
  cat <<'EOF'
usage: bench/run_scan_bench.sh [options]
  --files N      files in the generated tree (default 1000000)
  --seed S       generator seed (default 1)
  --shape S      generator shape: home (default), deep or wide (see bench/gen_tree.c)
  --tree DIR     where the tree lives (default /tmp/kestrova-bench-tree); reused when it was
                 generated completely with the same --files, --seed and --shape
  --path DIR     scan this existing folder instead of a generated tree (for example /usr)
  --skip TOOL    leave out a tool (kestrova floor floorpool du gdu ncdu); may be repeated
  --summary F    also append one line to F: the tree, its entries, kestrova's and the floor's
                 median wall times, kestrova's median peak RSS in KiB, the floor's time with
                 the pool's thread count and kestrova's peak RSS on an empty folder (for the
                 matrix)
  --rounds R     rounds; each runs every tool once, in rotating order (default 5)
  --build DIR    build folder (default <repo>/build)
  --no-build     do not build the programs first
  --record       also write the results into bench/RESULTS.md
  --clean        delete the tree afterwards
Prints a markdown table: median wall time, ratio to floor_walk, median peak RSS, and peak RSS
per tree entry (files + folders as counted by floor_walk). A tool that is missing or fails is
skipped with a note.
EOF
}

while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --shape) shape=$2; shift 2 ;;
    --path) path=${2%/}; path=${path:-/}; shift 2 ;;
    --skip) skip_tool[$2]=1; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    --tree) tree=${2%/}; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --record) record=1; shift ;;
    --clean) clean=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
for n in "$files" "$seed" "$rounds"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "not a number: $n" >&2; exit 2; }
done
((rounds >= 1)) || { echo "--rounds must be at least 1" >&2; exit 2; }
[ -n "$tree" ] && [ "$tree" != / ] || { echo "refusing --tree $tree" >&2; exit 2; }
case $shape in home|deep|wide) ;; *) echo "unknown --shape $shape" >&2; exit 2 ;; esac
if [ -n "$path" ]; then
  [ -d "$path" ] || { echo "not a folder: $path" >&2; exit 2; }
fi
command -v python3 >/dev/null || { echo "python3 is needed (JSON and RESULTS.md)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"

declare -A skipped=()  # tool -> why it has no numbers

# --- Programs ----------------------------------------------------------------------------------
if ((do_build)); then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "no build in $build_dir: run scripts/setup first (or pass --build)" >&2
    exit 1
  fi
  cmake --build "$build_dir" --target floor_walk gen_tree run_timed >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
  # A stale CLI would be timed as if it were current: skip it instead.
  if ! cmake --build "$build_dir" --target kestrova-cli >"$work/cli-build.log" 2>&1; then
    skipped[kestrova]="kestrova-cli did not build"
  fi
fi
floor_walk=$build_dir/bench/floor_walk
gen_tree=$build_dir/bench/gen_tree
cli=$build_dir/kestrova-cli
for p in "$floor_walk" "$gen_tree"; do
  [ -x "$p" ] || { echo "missing $p: build the bench targets first" >&2; exit 1; }
done

# run_timed reports milliseconds; GNU time only hundredths of a second, too coarse for the
# small trees.
if [ -x "$build_dir/bench/run_timed" ]; then
  timer=("$build_dir/bench/run_timed")
  timer_name="bench/run_timed (fork, exec, wait4)"
elif [ -x /usr/bin/time ] && /usr/bin/time -f '%e %M' -o "$work/probe" true 2>/dev/null; then
  timer=(/usr/bin/time -f '%e %M' -o)
  timer_name="GNU time (-f '%e %M')"
else
  echo "neither $build_dir/bench/run_timed nor GNU time (/usr/bin/time) is available" >&2
  exit 1
fi

# --- Tree --------------------------------------------------------------------------------------
if [ -n "$path" ]; then
  tree=$path
  "$floor_walk" "$tree" >/dev/null  # warm the cache
  read -r floor_size floor_files floor_dirs < <("$floor_walk" "$tree")
  entries=$((floor_files + floor_dirs))
else
  ensure_gen_tree "$tree" "$gen_tree" "$files" "$seed" "$shape"
  gen_files=$(sed -E 's/.*files=([0-9]+).*/\1/' <<<"$tree_summary")

  # Warm the cache (dentries and inodes) and check that the files own no data blocks: what the
  # tree occupies on disk must be its folders alone.
  "$floor_walk" "$tree" >/dev/null
  disk_bytes=$(du -s -B1 "$tree" | cut -f1)
  read -r floor_size floor_files floor_dirs < <("$floor_walk" "$tree")
  entries=$((floor_files + floor_dirs))
  log "tree on disk: $((disk_bytes / 1048576)) MiB for $floor_dirs folders (files are sparse)"
  if ((floor_files != gen_files)); then
    log "warning: floor_walk counts $floor_files files, gen_tree made $gen_files"
  fi
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- Rounds ------------------------------------------------------------------------------------
# kestrova's pool: max(2, round(1.5 x physical cores)). The floor also runs with that many
# threads, to show what the pool size alone costs on this machine.
cores=$(lscpu -p=SOCKET,CORE 2>/dev/null | grep -v '^#' | sort -u | wc -l)
((cores > 0)) || cores=$(nproc)
pool=$(( (3 * cores + 1) / 2 ))
((pool >= 2)) || pool=2
tools=(kestrova floor floorpool du gdu ncdu)
declare -A label=(
  [kestrova]="kestrova-cli scan --json" [floor]="floor_walk" [floorpool]="floor_walk --threads $pool"
  [du]="du -sb" [gdu]="gdu -n -p" [ncdu]="ncdu -0 -o /dev/null")
declare -A binary=([kestrova]=$cli [floor]=$floor_walk [floorpool]=$floor_walk [du]=du [gdu]=gdu [ncdu]=ncdu)

tool_command() {
  case $1 in
    kestrova) cmd=("$cli" scan "$tree" --json) ;;
    floor) cmd=("$floor_walk" "$tree") ;;
    floorpool) cmd=("$floor_walk" --threads "$pool" "$tree") ;;
    du) cmd=(du -sb "$tree") ;;
    gdu) cmd=(gdu -n -p "$tree") ;;
    ncdu) cmd=(ncdu -0 -o /dev/null "$tree") ;;
  esac
}

# Prints "size files dirs" from the output of a tool run, or fails.
tool_totals() {
  case $1 in
    kestrova)
      python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
print(int(d["size"]), int(d["files"]), int(d["dirs"]), d.get("nodes", "-"), d.get("elapsed_ms", "-"))
' "$2" 2>/dev/null ;;
    floor|floorpool) grep -E '^[0-9]+ [0-9]+ [0-9]+$' "$2" ;;
    du) awk 'NR == 1 && $1 ~ /^[0-9]+$/ { print $1; ok = 1 } END { exit !ok }' "$2" ;;
    *) true ;;
  esac
}

for t in "${tools[@]}"; do
  if [ -n "${skip_tool[$t]:-}" ]; then
    skipped[$t]="left out (--skip)"
  elif [ -z "${skipped[$t]:-}" ] && ! command -v "${binary[$t]}" >/dev/null; then
    skipped[$t]="${binary[$t]} not found"
  fi
  : >"$work/$t.wall"
  : >"$work/$t.rss"
done

for ((r = 0; r < rounds; r++)); do
  log "round $((r + 1))/$rounds"
  for ((i = 0; i < ${#tools[@]}; i++)); do
    t=${tools[(i + r) % ${#tools[@]}]}
    [ -z "${skipped[$t]:-}" ] || continue
    tool_command "$t"
    rc=0
    "${timer[@]}" "$work/time" "${cmd[@]}" >"$work/$t.out" 2>"$work/$t.err" || rc=$?
    if ((rc != 0)); then
      skipped[$t]="exited with status $rc: $(head -c 200 "$work/$t.err" | head -n 1)"
      continue
    fi
    if ! tool_totals "$t" "$work/$t.out" >"$work/$t.totals"; then
      skipped[$t]="unexpected output: $(head -c 120 "$work/$t.out" | head -n 1)"
      continue
    fi
    read -r wall rss < <(tail -n 1 "$work/time")
    echo "$wall" >>"$work/$t.wall"
    echo "$rss" >>"$work/$t.rss"
  done
done


# The program's own fixed cost (start, libraries, pool, exit): kestrova-cli on an empty folder.
empty_wall=""; empty_rss=""
if [ -z "${skipped[kestrova]:-}" ]; then
  mkdir -p "$work/empty"
  : >"$work/empty.wall"; : >"$work/empty.rss"
  for ((r = 0; r < rounds; r++)); do
    if "${timer[@]}" "$work/time" "$cli" scan "$work/empty" --json >/dev/null 2>&1; then
      read -r wall rss < <(tail -n 1 "$work/time")
      echo "$wall" >>"$work/empty.wall"
      echo "$rss" >>"$work/empty.rss"
    fi
  done
  if [ -s "$work/empty.wall" ]; then
    empty_wall=$(median "$work/empty.wall")
    empty_rss=$(median "$work/empty.rss")
  fi
fi

# --- Report ------------------------------------------------------------------------------------
floor_wall=""
[ -z "${skipped[floor]:-}" ] && floor_wall=$(median "$work/floor.wall")
report=$work/report.md
{
  echo "| tool | median wall (s) | ratio to floor | median peak RSS (MiB) | bytes per entry |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  for t in "${tools[@]}"; do
    if [ -n "${skipped[$t]:-}" ]; then
      echo "| ${label[$t]} | skipped | | | |"
      continue
    fi
    wall=$(median "$work/$t.wall")
    rss=$(median "$work/$t.rss")
    awk -v name="${label[$t]}" -v w="$wall" -v f="$floor_wall" -v k="$rss" -v n="$entries" 'BEGIN {
      ratio = (f != "" && f > 0) ? sprintf("%.2f", w / f) : "n/a"
      printf "| %s | %.3f | %s | %.1f | %.0f |\n", name, w, ratio, k / 1024, k * 1024 / n }'
  done
  echo
  echo "Entries: $floor_files files + $floor_dirs folders = $entries (floor_walk's count)."
  if [ -n "$empty_rss" ] && [ -z "${skipped[kestrova]:-}" ]; then
    awk -v w="$empty_wall" -v e="$empty_rss" -v k="$(median "$work/kestrova.rss")" -v n="$entries" 'BEGIN {
      printf "Fixed cost: kestrova-cli scan of an empty folder %.3f s, %.1f MiB; above it, the scan" \
        " of this tree peaks at %.0f bytes per entry.\n", w, e / 1024, (k - e) * 1024 / n }'
  fi
  if [ -z "${skipped[kestrova]:-}" ]; then
    read -r k_size k_files k_dirs k_nodes k_ms <"$work/kestrova.totals"
    if [ "$k_size" = "$floor_size" ]; then verdict="equal"; else verdict="DIFFERENT"; fi
    echo "Size check: kestrova $k_size, floor_walk $floor_size: $verdict." \
      "Files $k_files / $floor_files, folders $k_dirs / $floor_dirs (kestrova / floor_walk);" \
      "kestrova nodes $k_nodes, own elapsed_ms $k_ms (last round)."
  else
    echo "Size check: not made (kestrova-cli skipped); floor_walk's size is $floor_size."
  fi
  if [ -z "${skipped[du]:-}" ]; then
    echo "du -sb total: $(cat "$work/du.totals") (counts the folders' own sizes too, so it is" \
      "not compared)."
  fi
  for t in "${tools[@]}"; do
    if [ -n "${skipped[$t]:-}" ]; then echo "Skipped ${label[$t]}: ${skipped[$t]}."; fi
  done
} >"$report"
cat "$report"

if ((record)); then
  pretty_files=$(python3 -c 'import sys; print(f"{int(sys.argv[1]):,}")' "$files")
  if [ -n "$path" ]; then
    heading="## Scan: $path"
    tree_line="- Tree: \`$path\` as found on this machine: $floor_files files and $floor_dirs folders"
  else
    heading="## Scan: $pretty_files-file tree"
    [ "$shape" = home ] || heading+=", $shape shape"
    tree_line="- Tree: \`$tree_wanted\` made $tree_summary; sparse files,"
    tree_line+=" $((disk_bytes / 1048576)) MiB on disk (folders only)"
  fi
  section=$work/section.md
  {
    echo "$heading"
    echo
    echo "Command: \`$invocation\`"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- |
      sed 's/^ *//'), $(awk '/MemTotal/ { printf "%.0f GiB RAM", $2 / 1048576 }' /proc/meminfo)," \
      "Linux $(uname -r), $(findmnt -n -o FSTYPE -T "$tree" 2>/dev/null || stat -f -c %T "$tree") under $(dirname "$tree")"
    echo "$tree_line"
    echo "- Method: warm cache; rounds: $rounds, each running every tool once in rotating order;" \
      "medians; wall time and peak RSS from $timer_name; load average before the rounds" \
      "$load_before (other work on the machine slows the two-threaded tools most)"
    echo "- Versions: $(du --version | head -n 1); gdu $(gdu --version 2>/dev/null |
      sed -n 's/^Version:[[:space:]]*//p'); $(ncdu --version 2>/dev/null | head -n 1);" \
      "kestrova $(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)$(
        sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=\(.\+\)/ (\1 build)/p' "$build_dir/CMakeCache.txt" \
        2>/dev/null)"
    echo "- ncdu -o streams its export and keeps no tree in memory, so its RSS is not a tree's cost."
    echo
    cat "$report"
  } >"$section"
  record_results "$section"
fi

if [ -n "$summary" ]; then
  name=${path:-"$files files, $shape shape, seed $seed"}
  k_wall=-; f_wall=-; k_rss=-; p_wall=-
  [ -n "${skipped[kestrova]:-}" ] || { k_wall=$(median "$work/kestrova.wall"); k_rss=$(median "$work/kestrova.rss"); }
  [ -n "${skipped[floor]:-}" ] || f_wall=$(median "$work/floor.wall")
  [ -n "${skipped[floorpool]:-}" ] || p_wall=$(median "$work/floorpool.wall")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$entries" "$k_wall" "$f_wall" "$k_rss" \
    "$p_wall" "${empty_rss:--}" >>"$summary"
fi

if ((clean)) && [ -z "$path" ]; then
  rm -rf "$tree" "$tree.gen"
  log "deleted $tree"
fi
