#!/usr/bin/env bash
# Starts models-server-driver and reads its model resources with the
# official MCP client (installed from the MCP client test's lockfile).
#   run-models.sh DRIVER WORK_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
driver="$1"
work="$2"
mkdir -p "$work"
cp "$here/../../mcp/client/package.json" "$here/../../mcp/client/package-lock.json" "$here/models.mjs" "$work/"
# Once more on failure: npm's cache can be busy with another install.
(cd "$work" && { npm ci --ignore-scripts --no-audit --no-fund --silent ||
  npm ci --ignore-scripts --no-audit --no-fund --silent; })

home="$(mktemp -d "${TMPDIR:-/tmp}/tremvalo-models-XXXXXX")"
mkdir -p "$home"/{config,data,cache,state,runtime}
chmod 700 "$home/runtime"
# The output exists before the driver starts: the redirection of a
# background job happens in the job, after the loop below may have looked.
: >"$home/out"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
  "$driver" >"$home/out" 2>"$home/log" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT

port=""
for _ in $(seq 1 600); do
  port="$(sed -n 's/^port \([0-9]*\)$/\1/p' "$home/out" | head -1)"
  [[ -n "$port" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "the MCP server did not come up:"; cat "$home/log"; exit 1
fi
if ! node "$work/models.mjs" "$port"; then
  echo "the client failed; the server's log:"; cat "$home/log"; exit 1
fi
