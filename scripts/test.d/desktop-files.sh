#!/usr/bin/env bash
# The desktop files pass the desktop's own validators, and the install puts them, the icon
# in every size and the program where the launcher entry expects them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

id=org.audiowendle.AudioWendle
src=resources/desktop
build=build-asan
[ -d "$build" ] || { echo "desktop-files: $build is missing (scripts/test builds it)"; exit 1; }
work="$(mktemp -d /tmp/wendle-desktop.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "desktop-files: $*"; exit 1; }

desktop-file-validate "$src/$id.desktop"
appstreamcli validate --no-net "$src/$id.metainfo.xml"

# The bundle identifier, the desktop file's name, the metainfo id and the icon name agree.
grep -q "<string>$id</string>" resources/Info.plist || fail "Info.plist's identifier is not $id"
grep -qx "Icon=$id" "$src/$id.desktop" || fail "the desktop file names another icon"
grep -qx "Exec=audio-wendle %F" "$src/$id.desktop" || fail "the desktop file does not start audio-wendle with files"
grep -q "MimeType=.*audio/x-mpegurl;" "$src/$id.desktop" || fail "playlists are not among the MIME types"
grep -q "<id>$id</id>" "$src/$id.metainfo.xml" || fail "the metainfo id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$src/$id.metainfo.xml" ||
  fail "the metainfo launches another desktop file"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "the install failed"; }
share="$prefix/share"
[ -x "$prefix/bin/audio-wendle" ] || fail "bin/audio-wendle is not installed"
[ -f "$share/applications/$id.desktop" ] || fail "the desktop file is not installed"
[ -f "$share/metainfo/$id.metainfo.xml" ] || fail "the metainfo file is not installed"
[ -f "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "the scalable icon is not installed"
desktop-file-validate "$share/applications/$id.desktop"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"

# Each PNG is a PNG of the size its folder names (width and height at bytes 16 to 23).
for size in 16 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "the ${size}x${size} icon is not installed"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  read -r width height < <(od -An -j16 -N8 -tu1 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}"
done
echo "desktop files valid and installed"
