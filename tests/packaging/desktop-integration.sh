#!/usr/bin/env bash
# Installs the desktop files alone into a temporary prefix and checks them
# with the desktop's own tools: the entry validates, a Demo.tremvalo folder
# has the project type, the entry is its handler, and its icon exists.
# Usage: desktop-integration.sh <build folder>
set -euo pipefail
build="$1"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tremvalo-desktop-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --component desktop --prefix "$prefix" >/dev/null
share="$prefix/share"
desktop-file-validate "$share/applications/app.tremvalo.Studio.desktop"
update-mime-database "$share/mime" 2>/dev/null
update-desktop-database "$share/applications"

# Only this prefix and the system's database; no user overrides.
export XDG_DATA_DIRS="$share:/usr/share" XDG_DATA_HOME="$tmp/home-data" XDG_CONFIG_HOME="$tmp/home-config"
export XDG_CONFIG_DIRS="$tmp/none" XDG_CURRENT_DESKTOP=
type=application/x-tremvalo-project
mkdir -p "$tmp/Demo.tremvalo" "$tmp/Plain"
echo '{}' > "$tmp/Demo.tremvalo/project.json"

# Desktops type every folder inode/directory before they look at names, so
# the project type is what the folder's name maps to (shared-mime-info's
# globs, as File::MimeInfo reads them).
byName() { perl -MFile::MimeInfo=globs -e 'print globs($ARGV[0]) // ""' "$1"; }
got="$(byName "$tmp/Demo.tremvalo")"
[[ "$got" == "$type" ]] || fail "Demo.tremvalo is '$got'"
got="$(byName "$tmp/Plain")"
[[ "$got" != "$type" ]] || fail "a plain folder has the project type"
grep -q "project.json" "$share/mime/treemagic" || fail "no tree match on project.json"
grep -qx "$type" "$share/mime/types" || fail "the type is not in the database"

got="$(xdg-mime query default "$type")"
[[ "$got" == "app.tremvalo.Studio.desktop" ]] || fail "the project type opens with '$got'"
got="$(xdg-mime query default x-scheme-handler/tremvalo)"
[[ "$got" == "app.tremvalo.Studio.desktop" ]] || fail "tremvalo:// opens with '$got'"

icon="$(awk -F: -v t="$type" '$1 == t {print $2}' "$share/mime/icons")"
[[ -f "$share/icons/hicolor/scalable/mimetypes/$icon.svg" ]] || fail "no icon '$icon' for the type"
[[ -f "$share/icons/hicolor/scalable/apps/tremvalo-studio.svg" ]] || fail "no application icon"
for size in 16 22 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/tremvalo-studio.png"
  got="$(identify -format '%m %wx%h' "$png" 2>/dev/null || true)"
  [[ "$got" == "PNG ${size}x${size}" ]] || fail "the ${size}px icon is '$got'"
done
echo "desktop integration: ok"
