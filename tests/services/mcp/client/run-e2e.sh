#!/usr/bin/env bash
# Starts the program offscreen with folders of its own and drives its MCP
# server with the official client (e2e.mjs), installed from the lockfile,
# over HTTP and through the bridge of the MCP bundle the build made, beside
# a server that is not the program (squatter.mjs).
#   run-e2e.sh PROGRAM WORK_FOLDER BUNDLE
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$1"
work="$2"
bundle="$3"
mkdir -p "$work"
rm -rf "$work/bundle" && mkdir -p "$work/bundle"
(cd "$work/bundle" && cmake -E tar xf "$bundle")
cp "$here/package.json" "$here/package-lock.json" "$here/e2e.mjs" "$here/squatter.mjs" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --silent)

home="$(mktemp -d "${TMPDIR:-/tmp}/tremvalo-mcp-e2e-XXXXXX")"

# A server that is not the program, on 19789 before the program starts
# when that port is free.
# The port file exists before the squatter starts: the redirection of a
# background job happens in the job, after the loop below may have looked.
: >"$home/squatter.port"
node "$work/squatter.mjs" "$home/squatter.log" >>"$home/squatter.port" &
squatter=$!
trap 'kill "$squatter" 2>/dev/null || true; rm -rf "$home"' EXIT
squatter_port=""
for _ in $(seq 1 100); do
  squatter_port="$(sed -n 's/^port \([0-9]*\)$/\1/p' "$home/squatter.port")"
  [[ -n "$squatter_port" ]] && break
  sleep 0.1
done
[[ -n "$squatter_port" ]] || { echo "the squatter did not come up"; exit 1; }

source "$here/program.sh"
trap 'kill "${program_pid:-}" "$squatter" 2>/dev/null || true; wait "${program_pid:-}" 2>/dev/null || true; rm -rf "$home"' EXIT
start_program "$program" "$home"
node "$work/e2e.mjs" "$program_port" "$home/Documents/Tremvalo Studio/Fixture.tremvalo" "$work/bundle" "$home/runtime" \
  "$squatter_port" "$home/squatter.log"
