#!/usr/bin/env bash
# Comparison benchmark: compare::compare on two trees of the 1,000,000-file benchmark tree (a
# scan of it and a copy changed in memory), on 2 cores, against the time to scan the tree and
# to load its saved scan, with the memory it takes beyond the two trees and the size of the
# tree's history file. The tree is the scan benchmark's (gen_tree, reused when it is there);
# it is only read. Run from anywhere; see --help.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=1000000
seed=1
tree=/tmp/kestrova-bench-tree
rounds=5
record=0
build_dir=$repo/build
invocation="bench/run_compare_bench.sh"
if (($#)); then invocation+=$(printf ' %q' "$@"); fi

usage() {
  cat <<'USAGE'
usage: bench/run_compare_bench.sh [options]
  --tree DIR     the generated tree (default /tmp/kestrova-bench-tree; made when missing)
  --rounds R     comparisons, the median reported (default 5)
  --build DIR    build folder (default <repo>/build)
  --record       also write the results into bench/RESULTS.md
USAGE
}

while (($#)); do
  case $1 in
    --tree) tree=${2%/}; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --record) record=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "--rounds needs a number above 0" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
cmake --build "$build_dir" --target gen_tree compare_bench >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
ensure_gen_tree "$tree" "$build_dir/bench/gen_tree" "$files" "$seed"

# Two cores: the walk's pool sized for 2 (with_cores.sh) and every thread kept on 2 CPUs.
"$repo/bench/with_cores.sh" 2 taskset -c 0,1 "$build_dir/bench/compare_bench" "$tree" --rounds "$rounds" \
  >"$work/out"
cat "$work/out"

if ((record)); then
  field() { awk -v k="$1" '$1 == k { print $2 }' "$work/out"; }
  compare_s=$(field compare_s) scan_s=$(field scan_s) load_s=$(field load_s)
  section=$work/section.md
  {
    echo "## Comparison: two trees of the 1,000,000-file tree"
    echo
    echo "Command: \`$invocation\`"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), run on 2 cores (\`with_cores.sh 2 taskset -c 0,1\`)"
    echo "- Tree: \`$tree_wanted\` ($tree_summary); the new tree is the scan changed in memory: every 97th file grew by 64 KiB, every 193rd is gone, every 61st folder has 3 new files"
    echo "- Version: kestrova $(git -C "$repo" rev-parse --short HEAD) (RelWithDebInfo build)"
    echo
    echo '```'
    cat "$work/out"
    echo '```'
    echo
    echo "| step | seconds | ratio to the comparison |"
    echo "| --- | ---: | ---: |"
    awk -v c="$compare_s" -v s="$scan_s" -v l="$load_s" 'BEGIN {
      printf "| compare (median of the rounds) | %.3f | 1.00 |\n", c
      printf "| scan the tree (scan_root_frac, what kestrova-cli scan runs) | %.3f | %.1f |\n", s, s / c
      printf "| load its saved scan from memory | %.3f | %.2f |\n", l, l / c }'
    echo
    echo "The goal is at most 0.5 s on 2 cores and at most the two trees' memory plus 10 %. The"
    echo "comparison runs on one thread; what it adds is the match array (4 bytes per entry of the"
    echo "new tree), a bit per entry of the old one, the removed entries' ids and a name table the"
    echo "size of the largest folder (result_bytes counts the first three). The measured peak grows"
    echo "by less than that (extra_bytes): part of the array lands in heap pages freed before the"
    echo "peak was reset. history_bytes is the tree's history file (every folder and the files of"
    echo "at least 1 MiB, zstd level 3), record_s the time to write it."
  } >"$section"
  record_results "$section"
fi
