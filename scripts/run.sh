#!/usr/bin/env bash
# Builds the browser and runs it: in a window when a display is there, headless
# otherwise. Arguments are passed on: URLs open as tabs, `--mcp` runs the stdio
# bridge, `--window` / `--headless` choose the mode.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
exec "${OMBRIX_BUILD_DIR:-$root/build}/ombrix" "$@"
