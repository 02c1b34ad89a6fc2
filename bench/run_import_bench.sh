#!/usr/bin/env bash
# Import benchmark: wall time and peak memory of opening an ncdu export with
# `kestrova-cli scan --import` against ncdu reading the same file (`ncdu -f FILE -o /dev/null`:
# ncdu has no read-only mode, so it reads the whole export and writes it out again to
# /dev/null). The export is made once by kestrova-cli from a tree of gen_tree (the scan
# benchmark's tree, reused when it is there). Run from anywhere; see --help.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=1000000
tree=/tmp/kestrova-bench-tree
export_file=/tmp/kestrova-bench-export.json
rounds=5
seed=1
record=0
build_dir=$repo/build
do_build=1
invocation="bench/run_import_bench.sh"
if (($#)); then invocation+=$(printf ' %q' "$@"); fi

usage() {
  cat <<'EOF'
usage: bench/run_import_bench.sh [options]
  --files N      files in the generated tree (default 1000000)
  --seed S       generator seed (default 1)
  --tree DIR     where the tree lives (default /tmp/kestrova-bench-tree); reused when it was
                 generated completely with the same --files and --seed
  --export FILE  where the export is written (default /tmp/kestrova-bench-export.json)
  --rounds R     rounds; each runs both readers once, in alternating order (default 5)
  --build DIR    build folder (default <repo>/build)
  --no-build     do not build the programs first
  --record       also write the results into bench/RESULTS.md
Prints a markdown table: median wall and CPU time (user + system), their ratios to ncdu,
median peak RSS and peak RSS per entry of the export.
EOF
}

while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --tree) tree=${2%/}; shift 2 ;;
    --export) export_file=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --record) record=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
for n in "$files" "$seed" "$rounds"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "not a number: $n" >&2; exit 2; }
done
((rounds >= 1)) || { echo "--rounds must be at least 1" >&2; exit 2; }
[ -n "$tree" ] && [ "$tree" != / ] || { echo "refusing --tree $tree" >&2; exit 2; }
command -v ncdu >/dev/null || { echo "ncdu is needed (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"

if ((do_build)); then
  cmake --build "$build_dir" --target gen_tree run_timed kestrova-cli >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
fi
gen_tree=$build_dir/bench/gen_tree
cli=$build_dir/kestrova-cli
for p in "$gen_tree" "$cli"; do
  [ -x "$p" ] || { echo "missing $p: build it first" >&2; exit 1; }
done
if [ -x /usr/bin/time ] && /usr/bin/time -f '%e %M' -o "$work/probe" true 2>/dev/null; then
  timer=(/usr/bin/time -f '%e %M %U %S' -o)
  timer_name="GNU time (-f '%e %M %U %S')"
else
  echo "GNU time (/usr/bin/time) is needed: scripts/setup installs it" >&2
  exit 1
fi

# --- Tree and export ---------------------------------------------------------------------------
ensure_gen_tree "$tree" "$gen_tree" "$files" "$seed"

log "exporting $tree to $export_file..."
"$cli" scan "$tree" --export-ncdu "$export_file" >/dev/null
export_bytes=$(stat -c %s "$export_file")
# The export's own totals, as each reader sees them: both must read the whole file.
"$cli" scan --import "$export_file" --json >"$work/k.json"
read -r k_size k_files k_dirs < <(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
print(int(d["size"]), int(d["files"]), int(d["dirs"]))' "$work/k.json")
entries=$((k_files + k_dirs))
ncdu -f "$export_file" -o "$work/again.json"
"$cli" scan --import "$work/again.json" --json >"$work/n.json"
n_size=$(python3 -c 'import json, sys; print(int(json.load(open(sys.argv[1]))["size"]))' "$work/n.json")
rm -f "$work/again.json"
if [ "$k_size" = "$n_size" ]; then verdict="equal"; else verdict="DIFFERENT"; fi

cat "$export_file" >/dev/null  # warm the page cache
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- Rounds ------------------------------------------------------------------------------------
tools=(kestrova ncdu)
declare -A label=([kestrova]="kestrova-cli scan --import FILE --top 1" [ncdu]="ncdu -f FILE -o /dev/null")
for t in "${tools[@]}"; do : >"$work/$t.wall"; : >"$work/$t.rss"; : >"$work/$t.cpu"; done
for ((r = 0; r < rounds; r++)); do
  log "round $((r + 1))/$rounds"
  for ((i = 0; i < ${#tools[@]}; i++)); do
    t=${tools[(i + r) % ${#tools[@]}]}
    case $t in
      kestrova) cmd=("$cli" scan --import "$export_file" --top 1) ;;
      ncdu) cmd=(ncdu -f "$export_file" -o /dev/null) ;;
    esac
    "${timer[@]}" "$work/time" "${cmd[@]}" >/dev/null 2>"$work/$t.err" ||
      { echo "${label[$t]} failed: $(head -n 3 "$work/$t.err")" >&2; exit 1; }
    read -r wall rss user sys < <(tail -n 1 "$work/time")
    echo "$wall" >>"$work/$t.wall"
    echo "$rss" >>"$work/$t.rss"
    awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }' >>"$work/$t.cpu"
  done
done

report=$work/report.md
ncdu_wall=$(median "$work/ncdu.wall")
ncdu_cpu=$(median "$work/ncdu.cpu")
{
  echo "| reader | median wall (s) | wall ratio to ncdu | median CPU (s) | CPU ratio to ncdu | median peak RSS (MiB) | bytes per entry |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
  for t in "${tools[@]}"; do
    wall=$(median "$work/$t.wall")
    cpu=$(median "$work/$t.cpu")
    rss=$(median "$work/$t.rss")
    awk -v name="${label[$t]}" -v w="$wall" -v f="$ncdu_wall" -v c="$cpu" -v fc="$ncdu_cpu" -v k="$rss" -v n="$entries" 'BEGIN {
      printf "| %s | %.2f | %.2f | %.2f | %.2f | %.1f | %.0f |\n", name, w, (f > 0 ? w / f : 0), c, (fc > 0 ? c / fc : 0), k / 1024, k * 1024 / n }'
  done
  echo
  echo "Export: $export_bytes bytes, $k_files files + $k_dirs folders = $entries entries."
  echo "Total check: kestrova reads $k_size bytes; ncdu's re-export of it reads back as $n_size: $verdict."
} >"$report"
cat "$report"

if ((record)); then
  pretty_files=$(python3 -c 'import sys; print(f"{int(sys.argv[1]):,}")' "$files")
  section=$work/section.md
  {
    echo "## Import: ncdu export of the $pretty_files-file tree"
    echo
    echo "Command: \`$invocation\`"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- |
      sed 's/^ *//'), $(awk '/MemTotal/ { printf "%.0f GiB RAM", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)"
    echo "- Export: \`kestrova-cli scan TREE --export-ncdu FILE\` of \`$tree_wanted\` ($tree_summary)"
    echo "- Measured: \`kestrova-cli scan --import FILE --top 1\` reads the export into a tree and" \
      "prints its summary and largest entry; \`ncdu -f FILE -o /dev/null\` reads the export and" \
      "writes it out again to /dev/null (ncdu has no way to read a file without showing or" \
      "exporting it; its export streams, so ncdu keeps no tree in memory)."
    echo "- Method: file in the page cache; rounds: $rounds, each running both once in alternating" \
      "order; medians; wall time, peak RSS and CPU time (user + system) from $timer_name; load" \
      "average before the rounds $load_before. The machine is shared: wall times move with the" \
      "other work on it, CPU times much less, so both are given."
    echo "- Versions: $(ncdu --version 2>/dev/null | head -n 1); kestrova $(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)$(
        sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=\(.\+\)/ (\1 build)/p' "$build_dir/CMakeCache.txt" 2>/dev/null)"
    echo
    cat "$report"
  } >"$section"
  record_results "$section"
fi
