#!/usr/bin/env bash
# The whole test run on a fresh Debian 12 machine: install, build, run every
# suite (labels unit, engine, e2e).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
build="${OMBRIX_BUILD_DIR:-$root/build}"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
