# Shared by the benchmark scripts: sourced, never run. Expects $repo (the checkout).

log() { echo "$*" >&2; }

# The median of the numbers in file $1, one per line.
median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    if (NR == 0) exit 1
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Makes (or reuses) the tree gen_tree makes at $1 with $3 files from seed $4 in shape $5
# (default home), gen_tree being $2; sets tree_summary to gen_tree's summary line and
# tree_wanted to the command that makes it. The marker beside the tree ($1.gen) says
# how it was made; its second line is the summary once the tree is complete. Only a tree with
# a marker is ever deleted, so every benchmark reuses the others' trees.
ensure_gen_tree() {
  local tree=$1 gen_tree=$2 files=$3 seed=$4 shape=${5:-home}
  local marker=$tree.gen wanted="gen_tree --files $3 --seed $4" made_by start end summary
  [ "$shape" = home ] || wanted+=" --shape $shape"
  tree_wanted=$wanted
  # A changed generator makes a different tree from the same seed.
  made_by="$wanted (source $(cksum <"$repo/bench/gen_tree.c" | cut -d' ' -f1))"
  if [ -d "$tree" ] && [ -f "$marker" ] && [ "$(sed -n 1p "$marker")" = "$made_by" ] &&
     sed -n 2p "$marker" | grep -q '^files='; then
    log "reusing $tree ($wanted)"
  else
    if [ -e "$tree" ]; then
      if [ -f "$marker" ]; then
        log "removing the old tree $tree ($(sed -n 1p "$marker"))"
        rm -rf "$tree"
      elif [ -n "$(ls -A "$tree" 2>/dev/null)" ] || [ ! -d "$tree" ]; then
        echo "$tree exists and was not made by a benchmark: remove it or pick --tree" >&2
        exit 1
      fi
    fi
    printf '%s\nincomplete\n' "$made_by" >"$marker"
    log "generating $tree ($wanted)..."
    start=$(date +%s.%N)
    summary=$("$gen_tree" "$tree" --files "$files" --seed "$seed" --shape "$shape")
    end=$(date +%s.%N)
    printf '%s\n%s\n' "$made_by" "$summary" >"$marker"
    log "generated in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s: $summary"
  fi
  tree_summary=$(sed -n 2p "$marker")
}

# Puts the section in file $1 (a "## " heading, then its text) into bench/RESULTS.md: in
# place of the section with the same heading, else at the end.
record_results() {
  python3 - "$repo/bench/RESULTS.md" "$1" <<'EOF'
import os, sys
path, section_file = sys.argv[1], sys.argv[2]
section = open(section_file, encoding="utf-8").read().rstrip("\n") + "\n"
heading = section.splitlines()[0]
lines = open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []
if not lines:
    lines = ["# Benchmarks"]
if heading in lines:
    start = lines.index(heading)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    lines[start:end] = section.splitlines() + ([""] if end < len(lines) else [])
else:
    while lines and lines[-1] == "":
        lines.pop()
    lines += [""] + section.splitlines()
open(path, "w", encoding="utf-8").write("\n".join(lines) + "\n")
EOF
  log "recorded in bench/RESULTS.md"
}
