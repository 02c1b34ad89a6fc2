#!/usr/bin/env bash
# Remote-scan benchmark: `kestrova-cli scan HOST:/usr` through ssh to an OpenSSH server on a
# loopback port, whose sessions run this build's kestrova-cli (the walk and the export there,
# the reading of the stream here), against the local `kestrova-cli scan /usr --export-ncdu
# FILE` (the same walk and export, without ssh and without the reading). The server is
# started here with its own host key, user key and client configuration and stopped at the
# end; nothing of the machine's ssh setup is read or changed. Run from anywhere; see --help.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
folder=/usr
rounds=7
record=0
build_dir=$repo/build
do_build=1
invocation="bench/run_remote_bench.sh"
if (($#)); then invocation+=$(printf ' %q' "$@"); fi

usage() {
  cat <<'EOF'
usage: bench/run_remote_bench.sh [options]
  --folder DIR   the folder scanned both ways (default /usr)
  --rounds R     rounds; each runs both commands once, in alternating order (default 7)
  --build DIR    build folder (default <repo>/build)
  --no-build     do not build kestrova-cli first
  --record       also write the results into bench/RESULTS.md
Prints a markdown table: median wall and CPU time (user + system of the command and its
children), the ratio of the remote scan to the local one, and peak RSS.
EOF
}

while (($#)); do
  case $1 in
    --folder) folder=${2%/}; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --record) record=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ $rounds =~ ^[0-9]+$ ]] && ((rounds >= 1)) || { echo "--rounds needs a number above 0" >&2; exit 2; }
[ -d "$folder" ] || { echo "no folder $folder" >&2; exit 2; }
[ -x /usr/sbin/sshd ] || { echo "no /usr/sbin/sshd: scripts/setup installs openssh-server" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed: scripts/setup installs it" >&2; exit 1; }

work=$(mktemp -d)
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"

if ((do_build)); then
  cmake --build "$build_dir" --target kestrova-cli >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
fi
cli=$build_dir/kestrova-cli
[ -x "$cli" ] || { echo "missing $cli: build it first" >&2; exit 1; }

# --- The server ------------------------------------------------------------------------------
mkdir -p "$work/bin" "$work/home"
ln -s "$cli" "$work/bin/kestrova-cli"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
echo "kestrova-bench $(cat "$work/host_key.pub")" >"$work/known_hosts"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
if [ "$(id -u)" = 0 ]; then mkdir -p /run/sshd; fi
cat >"$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
SetEnv PATH=$work/bin:/usr/bin:/bin HOME=$work/home
EOF
cat >"$work/config" <<EOF
Host kestrova-bench
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/user_key
  IdentitiesOnly yes
  IdentityAgent none
  HostKeyAlias kestrova-bench
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
EOF
chmod 600 "$work"/config "$work"/sshd_config "$work"/authorized_keys
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
  if ssh -F "$work/config" -o BatchMode=yes kestrova-bench true 2>/dev/null; then break; fi
  sleep 0.05
done
export KESTROVA_SSH_COMMAND="ssh -F $work/config"

# --- Both once, and their totals -------------------------------------------------------------
"$cli" scan "kestrova-bench:$folder" --json >"$work/r.json" 2>"$work/r.err" ||
  { echo "remote scan failed: $(cat "$work/r.err")" >&2; cat "$work/sshd.log" >&2; exit 1; }
"$cli" scan "$folder" --json >"$work/l.json"
read -r r_size r_files r_dirs < <(python3 -c '
import json, sys
d = json.loads(open(sys.argv[1]).read().replace("\\udc", "\\u00"))
print(int(d["size"]), int(d["files"]), int(d["dirs"]))' "$work/r.json")
read -r l_size l_files l_dirs < <(python3 -c '
import json, sys
d = json.loads(open(sys.argv[1]).read().replace("\\udc", "\\u00"))
print(int(d["size"]), int(d["files"]), int(d["dirs"]))' "$work/l.json")
if [ "$r_size $r_files $r_dirs" = "$l_size $l_files $l_dirs" ]; then verdict=equal; else verdict=DIFFERENT; fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- Rounds ----------------------------------------------------------------------------------
tools=(local remote)
declare -A label=([local]="kestrova-cli scan $folder --export-ncdu FILE"
                  [remote]="kestrova-cli scan kestrova-bench:$folder")
for t in "${tools[@]}"; do : >"$work/$t.wall"; : >"$work/$t.rss"; : >"$work/$t.cpu"; done
for ((r = 0; r < rounds; r++)); do
  log "round $((r + 1))/$rounds"
  for ((i = 0; i < ${#tools[@]}; i++)); do
    t=${tools[(i + r) % ${#tools[@]}]}
    case $t in
      local) cmd=("$cli" scan "$folder" --export-ncdu "$work/export.json") ;;
      remote) cmd=("$cli" scan "kestrova-bench:$folder") ;;
    esac
    /usr/bin/time -f '%e %M %U %S' -o "$work/time" "${cmd[@]}" >/dev/null 2>"$work/$t.err" ||
      { echo "${label[$t]} failed: $(head -n 3 "$work/$t.err")" >&2; exit 1; }
    read -r wall rss user sys < <(tail -n 1 "$work/time")
    echo "$wall" >>"$work/$t.wall"
    echo "$rss" >>"$work/$t.rss"
    awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }' >>"$work/$t.cpu"
  done
done

report=$work/report.md
local_wall=$(median "$work/local.wall")
{
  echo "| command | median wall (s) | ratio to local | median CPU (s) | median peak RSS (MiB) |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  for t in "${tools[@]}"; do
    wall=$(median "$work/$t.wall")
    cpu=$(median "$work/$t.cpu")
    rss=$(median "$work/$t.rss")
    awk -v name="${label[$t]}" -v w="$wall" -v f="$local_wall" -v c="$cpu" -v k="$rss" 'BEGIN {
      printf "| %s | %.3f | %.2f | %.3f | %.1f |\n", name, w, (f > 0 ? w / f : 0), c, k / 1024 }'
  done
  echo
  echo "Entries: $l_files files + $l_dirs folders. Total check: remote $r_size bytes, $r_files files, $r_dirs folders; local $l_size, $l_files, $l_dirs: $verdict."
  echo "CPU and RSS are the local command's own (GNU time counts waited-for children: ssh's here); the remote side's kestrova-cli runs under sshd and is not counted in them."
} >"$report"
cat "$report"

if ((record)); then
  section=$work/section.md
  {
    echo "## Remote scan: $folder over ssh on loopback"
    echo
    echo "Command: \`$invocation\`"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- |
      sed 's/^ *//'), $(awk '/MemTotal/ { printf "%.0f GiB RAM", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)"
    echo "- Measured: the remote scan runs ssh to an sshd on 127.0.0.1 (ed25519 keys, the" \
      "default cipher), whose session runs this build's \`kestrova-cli scan $folder --export-ncdu -\`;" \
      "the local command reads that stream into a tree and prints its summary. Against it, the" \
      "local scan of the same folder writing the same export to a file."
    echo "- Method: warm cache; rounds: $rounds, each running both once in alternating order;" \
      "medians; wall time, peak RSS and CPU time from GNU time (-f '%e %M %U %S'); load average" \
      "before the rounds $load_before."
    echo "- Versions: $(ssh -V 2>&1); kestrova $(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)$(
        sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=\(.\+\)/ (\1 build)/p' "$build_dir/CMakeCache.txt" 2>/dev/null)"
    echo
    cat "$report"
  } >"$section"
  record_results "$section"
fi
