#!/usr/bin/env bash
# Builds the browser and runs it (headless).
# Arguments are passed on: URLs open as tabs, `mcp` runs the stdio bridge.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
exec "${OMBRIX_BUILD_DIR:-$root/build}/ombrix" "$@"
