#!/usr/bin/env bash
# The whole test run on a fresh Debian 12 machine: install, build, run every
# suite (labels unit, engine, e2e).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
build="${OMBRIX_BUILD_DIR:-$root/build}"
cd "$build"
status=0
ctest --output-on-failure --parallel "$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  # A suite runs many tests in one process: name the ones that failed last,
  # where a reader of the run's tail sees them.
  echo "Failed tests inside the suites, and where:"
  grep -ho '[A-Za-z0-9_/]*\.cc:[0-9]*: Failure' Testing/Temporary/LastTest*.log 2>/dev/null | sort | uniq -c | head -20 || true
  grep -ho '^\[  FAILED  \] [A-Za-z][A-Za-z0-9_./]*' Testing/Temporary/LastTest*.log 2>/dev/null | sort -u || true
fi
exit "$status"
