#!/usr/bin/env bash
# server_load.sh [BUILD] [hb-load options...]: the high-score server under load, as a table.
# Starts the shipping server (BUILD, default build/release) in a fresh installation in a
# temporary folder, with the sample levels as default levels and its default configuration,
# waits for its score-key pool, then runs hb-load against it: 1,000 players from 100 loopback
# addresses asking for score tables and level lists for 20 s while 500 hostile connections
# are held open, and a fresh player logging in every half second. The machine's load average
# is printed beside the figures: other work on a shared machine slows every figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
[ $# -gt 0 ] && shift
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
"$build/tools/haulbeck-keygen" online.cfg server.keys > /dev/null
cat > server.cfg <<CFG
listen_address = 127.0.0.1
port1 = 0
port2 = 0
database = load.db
key_file = server.keys
verifier = $build/src/server/haulbeck-verify
CFG
bash "$root/scripts/default-levels.sh" "$build" server.cfg > levels.log
"$build/src/server/haulbeck-server" server.cfg 2> server.log &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' server.log | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "server_load: the server did not start" >&2; cat server.log >&2; exit 1; }
sleep 3  # the score-key pool fills
load=$(cut -d' ' -f1 /proc/loadavg)
"$build/tools/hb-load" --port "$port" --sessions 1000 --addresses 100 --seconds 20 --hostile 500 --level 1000 "$@" \
  | tee hb-load.txt
status=${PIPESTATUS[0]}
after=$(cut -d' ' -f1 /proc/loadavg)
num() { sed -n "$1" hb-load.txt | head -n1; }
printf '\n%-44s %s\n' "server under load" "figure"
printf '%-44s %s\n' "sessions held at the end" "$(num 's/.*held \([0-9]*\) at the end.*/\1/p')"
printf '%-44s %s\n' "login p50 / p99 / max (ms)" "$(num 's/.*login p50 \([0-9-]*\) ms, p99 \([0-9-]*\) ms, max \([0-9-]*\) ms.*/\1 \/ \2 \/ \3/p')"
printf '%-44s %s\n' "score-table and list requests per second" "$(num 's/.*requests \([0-9]*\) per second.*/\1/p')"
printf '%-44s %s\n' "hostile connections open (average)" "$(num 's/.*, \([0-9]*\) open on average.*/\1/p')"
printf '%-44s %s\n' "fresh player login max under them (ms)" "$(num 's/.*after, max \([0-9-]*\) ms.*/\1/p')"
printf '%-44s %s\n' "machine load average before / after" "$load / $after ($(nproc) cores)"
exit "$status"
