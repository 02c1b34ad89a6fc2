#!/usr/bin/env bash
# Deep chains of folders: wall time of `kestrova-cli scan` and `du -s` on one folder chain of
# each depth (every level one folder "d", a 100-byte file at the bottom). A walk that opens
# each folder by its whole path costs a lookup per component, so its time grows with the
# square of the depth; the ratio to du shows whether it still grows faster than du's.
# usage: bench/run_deep_walk_bench.sh [DEPTH ...]   (default 4000 8000 16000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${KESTROVA_CLI:-$repo/build/kestrova-cli}
depths=("$@")
((${#depths[@]})) || depths=(4000 8000 16000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_chain() {  # root depth; made with descriptors, since the paths outgrow PATH_MAX
  python3 - "$1" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
fd = os.open(root, os.O_RDONLY)
for _ in range(n):
    os.mkdir("d", dir_fd=fd)
    nfd = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = nfd
f = os.open("leaf", os.O_CREAT | os.O_WRONLY, dir_fd=fd)
os.write(f, b"x" * 100)
os.close(f)
os.close(fd)
PY
}

best_of_3() {  # command...; prints the fastest wall time in seconds
  local best="" t
  for _ in 1 2 3; do
    /usr/bin/time -f '%e' -o "$work/t" "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/t")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

printf '| depth | kestrova-cli scan (s) | du -s (s) | ratio to du |\n| ---: | ---: | ---: | ---: |\n'
for d in "${depths[@]}"; do
  make_chain "$work/c$d" "$d"
  k=$(best_of_3 "$cli" scan "$work/c$d" --top 1)
  u=$(best_of_3 du -s "$work/c$d")
  printf '| %s | %s | %s | %s |\n' "$d" "$k" "$u" "$(awk "BEGIN{ if ($u > 0) printf \"%.2f\", $k/$u; else print \"-\" }")"
done
