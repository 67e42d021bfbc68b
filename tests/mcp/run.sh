#!/usr/bin/env bash
# Runs the MCP client suites (tests/mcp/*.test.mjs) against the built
# executable. The official MCP SDK client is installed from the npm registry
# into a cache folder outside the sources (OMBRIX_MCP_SDK_DIR, by default
# build/mcp-node) the first time; later runs reuse it.
# Usage: run.sh <ombrix executable> [sdk folder] [test files...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export OMBRIX_EXE="${1:-$here/../../build/ombrix}"
export OMBRIX_MCP_SDK_DIR="${2:-${OMBRIX_MCP_SDK_DIR:-$(dirname "$OMBRIX_EXE")/mcp-node}}"
shift $(( $# > 2 ? 2 : $# ))
sdk_version="1.32.2"
marker="$OMBRIX_MCP_SDK_DIR/node_modules/@modelcontextprotocol/sdk/package.json"
if ! grep -q "\"version\": \"$sdk_version\"" "$marker" 2>/dev/null; then
  mkdir -p "$OMBRIX_MCP_SDK_DIR"
  npm install --prefix "$OMBRIX_MCP_SDK_DIR" --no-fund --no-audit --no-save --loglevel=error \
    "@modelcontextprotocol/sdk@$sdk_version"
fi
if [ "$#" -eq 0 ]; then set -- "$here"/*.test.mjs; fi
# One file at a time: each starts its own browser.
exec node --test --test-concurrency=1 "$@"
