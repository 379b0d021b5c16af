#!/usr/bin/env bash
# default-levels.sh BUILD CONFIG: the sample levels as the server's default levels (the menu's
# first list). Each level is driven headless with its scripted input (levels/NAME.trk with
# levels/INPUT.input.txt), and the completed drive goes in with it as its demo through
# `haulbeck-admin level-add`, which has the verifier replay it first. A level already there
# is replaced under its id, so its scores stay. BUILD is a build folder (build/release),
# CONFIG the server's configuration file; the server may be running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
config=$2
samples=(parking:straight road:road pink:straight basket:basket boards:boards mechanism:straight)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for pair in "${samples[@]}"; do
  level=${pair%%:*}
  if ! "$build/tools/hb-headless" --level "$root/levels/$level.trk" --input "$root/levels/${pair#*:}.input.txt" \
    --ticks 2400 --upload "$work/$level.run" > "$work/$level.txt" 2>&1 || [ ! -s "$work/$level.run" ]; then
    echo "default-levels: $level: the scripted drive does not complete it" >&2
    cat "$work/$level.txt" >&2
    exit 1
  fi
  "$build/src/server/haulbeck-admin" --config "$config" level-add "$root/levels/$level.trk" "$work/$level.run"
done
