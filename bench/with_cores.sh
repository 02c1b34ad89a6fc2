#!/usr/bin/env bash
# Runs a command as if the machine had N cores: the pool's size follows the CPUs listed in
# /sys/devices/system/cpu/online, so a file listing 0..N-1 is bind-mounted over it in a
# private mount namespace (the rest of the system keeps the real one). Needs root (unshare -m).
# The command still runs on every real core; it only sizes its pool for N.
#   bench/with_cores.sh 2 build/kestrova-cli scan /usr --json
set -euo pipefail
if (($# < 2)) || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/with_cores.sh N COMMAND [ARG...]" >&2
  exit 2
fi
n=$1
shift
online=$(mktemp)
trap 'rm -f "$online"' EXIT
echo "0-$((n - 1))" >"$online"
unshare -m bash -c 'mount --bind "$1" /sys/devices/system/cpu/online && shift && "$@"' _ "$online" "$@"
