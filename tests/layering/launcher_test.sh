#!/usr/bin/env bash
# The launcher (bin/tolvane) answers --help, --version and --export without
# the toolkit: none of Qt, X11, xcb, OpenGL/EGL, glib or ICU is among its
# DT_NEEDED entries, while the viewer library it loads does need Qt (so the
# check reads the right files). A lone copy of the launcher, without the
# viewer library, still answers --version and --export, and for the window
# says in one line that it cannot load the viewer.
# Usage: launcher_test.sh PROGRAM VIEWER SAMPLE.x
set -u
program=$1
viewer=$2
sample=$3
fail() { echo "FAIL: $*"; exit 1; }
command -v readelf >/dev/null || { echo "SKIP: readelf is not installed"; exit 77; }
work=$(mktemp -d /tmp/tolvane-launcher.XXXXXX)
trap 'rm -rf "$work"' EXIT

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
launcher=$(needed "$program") || fail "readelf $program"
[ -n "$launcher" ] || fail "no DT_NEEDED entries read from $program"
bad=$(printf '%s\n' "$launcher" | grep -E '^lib(Qt|X11|xcb|GL|EGL|OpenGL|glib|gobject|icu)' || true)
[ -z "$bad" ] || fail "$program needs $(echo $bad)"
needed "$viewer" | grep -q '^libQt6Widgets' || fail "$viewer does not need libQt6Widgets"
echo "launcher needs only: $(echo $launcher)"

cp "$program" "$work/tolvane"
out=$(env -u DISPLAY "$work/tolvane" --version 2>&1) || fail "lone launcher --version: $out"
env -u DISPLAY "$work/tolvane" --export "$work/out.glb" "$sample" >"$work/export.log" 2>&1 ||
  fail "lone launcher --export: $(cat "$work/export.log")"
[ "$(head -c 4 "$work/out.glb")" = "glTF" ] || fail "the export wrote no .glb"
env -u DISPLAY "$work/tolvane" "$sample" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "without the viewer library: exit $rc, not 1"
[ ! -s "$work/out" ] || fail "without the viewer library, stdout: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" = 1 ] || fail "without the viewer library, stderr is not one line: $(cat "$work/err")"
grep -q '^tolvane: cannot load the viewer: .*libtolvane-viewer\.so' "$work/err" ||
  fail "without the viewer library, stderr: $(cat "$work/err")"
echo "lone launcher: --version, --export; the window: $(cat "$work/err")"
