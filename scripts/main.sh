#!/usr/bin/env bash
# Installs what is missing, builds the shipping configuration and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release
# Until the game has a window to open here, the main job is the headless core: it prints the
# determinism battery.
"$root/build/release/tools/hb-golden"
