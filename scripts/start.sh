#!/usr/bin/env bash
# Sets everything up, then starts the program: in a window when a display is there,
# otherwise in the user's browser.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/app/nerovix" "$@"
else
  exec "$root/build/app/nerovix" --browser "$@"
fi
