#!/usr/bin/env bash
# Installs what is missing, builds the shipping configuration and runs the main job: the
# high-score server on loopback, with the sample levels as its default levels, and the game
# beside it. Without a display the sample levels are played headless instead, each to the
# mission judge's verdict.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release

bin="$root/build/release"
run="$bin/run"
mkdir -p "$run"
cd "$run"
# The game reads its assets and level files from its working directory.
cp -u "$bin"/assets/*.jpg "$bin"/assets/*.wav "$bin"/assets/music.ogg "$root"/levels/*.trk .

# One local installation: its own key pair and settings, made once and kept.
if [ ! -f server.keys ]; then
  rm -f online.cfg
  "$bin/tools/haulbeck-keygen" online.cfg server.keys
  printf 'host = 127.0.0.1\nport1 = 23000\nport2 = 23001\n' >> online.cfg
fi
if [ ! -f server.cfg ]; then
  cat > server.cfg <<CFG
listen_address = 127.0.0.1
port1 = 23000
port2 = 23001
database = haulbeck.db
key_file = server.keys
verifier = $bin/src/server/haulbeck-verify
news = Welcome to Haulbeck, served from this machine.
CFG
fi

# The sample levels are the default levels, each with a demo drive the verifier has passed.
bash "$root/scripts/default-levels.sh" "$bin" server.cfg > default-levels.log 2>&1 || {
  echo "main: the default levels could not be added:" >&2
  cat default-levels.log >&2
  exit 1
}

"$bin/src/server/haulbeck-server" server.cfg > server.log 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
sleep 0.5
if ! kill -0 $server 2>/dev/null; then
  echo "main: the high-score server did not start:" >&2
  cat server.log >&2
  exit 1
fi
echo "main: high-score server on 127.0.0.1:23000 (log: $run/server.log)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/src/shell/haulbeck"
else
  echo "main: no display; playing the sample levels headless"
  for pair in parking:straight road:road pink:straight basket:basket boards:boards-crash mechanism:straight; do
    level=${pair%%:*}
    printf '%-8s ' "$level"
    "$bin/tools/hb-headless" --level "$root/levels/$level.trk" --input "$root/levels/${pair#*:}.input.txt" \
      --ticks 1200 | grep -m1 -E '^verdict' || echo "(no verdict)"
  done
fi
