#!/usr/bin/env bash
# The man page the build made: named after the command, rendered by man
# without a warning, with the sections --help does not hold.
# Usage: man-page.sh <tremvalo-studio.1.gz>
set -euo pipefail
page="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
source="$(zcat "$page")"
grep -q '^\.TH TREMVALO-STUDIO "1"' <<<"$source" || fail "the page is not tremvalo-studio(1): $(grep '^\.TH' <<<"$source")"
grep -qx 'tremvalo-studio \\- edit videos with an AI agent' <<<"$source" || fail "no NAME line for tremvalo-studio"
warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[[ -z "$warnings" ]] || fail "man warns: $warnings"
text="$(MANWIDTH=200 man -l "$page" 2>/dev/null)"
for want in "FILES" "MCP SERVER" "~/.config/TremvaloStudio/preferences.json" "~/.local/share/TremvaloStudio/" \
            "~/.cache/TremvaloStudio/" "~/.local/state/TremvaloStudio/" "http://127.0.0.1:PORT/mcp" "19789–19799"; do
  grep -qF -- "$want" <<<"$text" || fail "the page does not say '$want'"
done
echo "man page: ok"
