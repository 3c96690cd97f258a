#!/usr/bin/env bash
# The installed program as a desktop finds it: `cmake --install` into a
# private prefix, then the desktop entry, the MIME package, the AppStream
# metadata and the man page checked there, the desktop and MIME databases
# the install refreshed (and left alone under DESTDIR), and the MIME type and
# default application asked of xdg-mime with that prefix as the user's data
# folder.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR (TOLVANE_XFILES_DIR: real
# samples, used when present). Needs no display.
set -u
build=$1
source=$2
work=$(mktemp -d /tmp/tolvane-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cmake desktop-file-validate appstreamcli update-mime-database xdg-mime mimetype man; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(cat "$work/install.log")"
share=$prefix/share
for f in bin/tolvane lib/tolvane/libtolvane-viewer.so lib/tolvane/libd3d8.so lib/tolvane/libdinput8.so share/thumbnailers/tolvane.thumbnailer \
         share/applications/tolvane.desktop share/mime/packages/tolvane.xml \
         share/metainfo/io.github.tolvane.tolvane.metainfo.xml share/man/man1/tolvane.1 \
         share/icons/hicolor/scalable/apps/tolvane.svg share/tolvane/samples/tolvane_crate.x; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
echo "installed: program, viewer library, runtimes, desktop entry, MIME package, metainfo, man page, icon, sample"

# The installed program answers without a display.
out=$(env -u DISPLAY "$prefix/bin/tolvane" --version 2>&1) || fail "installed tolvane --version failed: $out"
[ "$out" = "tolvane 1.1" ] || fail "installed tolvane --version: $out"

# The desktop entry: valid, takes a file, declares the type.
entry=$share/applications/tolvane.desktop
desktop-file-validate "$entry" >"$work/dfv" 2>&1 || fail "desktop entry: $(cat "$work/dfv")"
[ ! -s "$work/dfv" ] || fail "desktop entry hints: $(cat "$work/dfv")"
grep -qx 'Exec=tolvane --frame --light %f' "$entry" ||
  fail "the desktop entry does not open a file framed and lit: $(grep ^Exec "$entry")"
type=$(sed -n 's/^MimeType=\([^;]*\);.*/\1/p' "$entry")
[ "$type" = "model/x-directx" ] || fail "the desktop entry declares '$type'"

# The MIME package names that type, with the magic and the glob.
package=$share/mime/packages/tolvane.xml
grep -q "<mime-type type=\"$type\">" "$package" || fail "the MIME package lacks $type"
grep -q '<match type="string" offset="0" value="xof "/>' "$package" || fail "the MIME package lacks the magic"
grep -q '<glob pattern="\*.x"/>' "$package" || fail "the MIME package lacks the glob"

# The metainfo: valid, launched by the installed desktop entry, handling the type.
meta=$share/metainfo/io.github.tolvane.tolvane.metainfo.xml
appstreamcli validate --no-net "$meta" >"$work/asv" 2>&1 || fail "metainfo: $(cat "$work/asv")"
grep -q '<launchable type="desktop-id">tolvane.desktop</launchable>' "$meta" || fail "metainfo launches no tolvane.desktop"
grep -q "<mediatype>$type</mediatype>" "$meta" || fail "metainfo does not name $type"
grep -q '<binary>tolvane</binary>' "$meta" || fail "metainfo does not name the binary"
echo "desktop entry, MIME package and metainfo valid and agreeing on $type"

# The man page, section 1: renders without warnings and lists every key of
# the README's key table with what it does.
page=$share/man/man1/tolvane.1
LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man page warnings: $(cat "$work/man.err")"
grep -q '^TOLVANE(1)' "$work/man.txt" || fail "not a section 1 page: $(head -n1 "$work/man.txt")"
keys=$(sed -n '/^| Key | Command |$/,/^$/p' "$source/README.md" | sed -n 's/^| \([^|]*\) | \([^|]*\) |$/\1|\2/p' | grep -v '^Key|Command$')
[ "$(printf '%s\n' "$keys" | grep -c .)" -ge 8 ] || fail "the README's key table was not found"
keys_section=$(sed -n '/^KEYS$/,/^[A-Z]/p' "$work/man.txt" | tr -s ' \n' ' ')
while IFS='|' read -r key what; do
  case "$keys_section" in
    *" $key $what"*) ;;
    *) fail "the man page lacks the key '$key' ($what)" ;;
  esac
done <<<"$keys"
echo "man page: section 1, every README key listed"

# As a desktop sees it: the prefix is the user's data folder, nothing else of
# the user's is read.
mkdir -p "$work/home" "$work/config"
run_xdg() {
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION \
    HOME="$work/home" XDG_DATA_HOME="$share" XDG_DATA_DIRS=/usr/share XDG_CONFIG_HOME="$work/config" \
    XDG_CONFIG_DIRS="$work/config" DISPLAY= "$@"
}
# The install refreshed the prefix's databases itself: nothing run by hand.
grep -q "Refreshing: update-mime-database $share/mime" "$work/install.log" ||
  fail "cmake --install did not refresh the MIME database: $(cat "$work/install.log")"
[ -f "$share/mime/model/x-directx.xml" ] && [ -f "$share/mime/mime.cache" ] ||
  fail "the install's MIME database has no entry for the type"
if command -v update-desktop-database >/dev/null; then
  grep -q "Refreshing: update-desktop-database $share/applications" "$work/install.log" ||
    fail "cmake --install did not refresh the desktop database: $(cat "$work/install.log")"
  grep -q "^$type=.*tolvane.desktop" "$share/applications/mimeinfo.cache" 2>/dev/null ||
    fail "the desktop database does not name tolvane.desktop for $type"
  echo "install refreshed: MIME database, desktop database ($type=tolvane.desktop)"
else
  echo "install refreshed: MIME database (update-desktop-database is not installed)"
fi
# Into a staging folder (DESTDIR, as a package build installs) neither runs.
DESTDIR=$work/stage cmake --install "$build" --prefix /opt/tolvane >"$work/stage.log" 2>&1 ||
  fail "cmake --install with DESTDIR: $(cat "$work/stage.log")"
staged=$work/stage/opt/tolvane/share
[ -f "$staged/applications/tolvane.desktop" ] || fail "nothing staged under DESTDIR"
[ ! -e "$staged/mime/mime.cache" ] && [ ! -e "$staged/applications/mimeinfo.cache" ] ||
  fail "databases refreshed inside DESTDIR: $(ls "$staged/mime" "$staged/applications")"
! grep -q "Refreshing" "$work/stage.log" || fail "a refresh ran under DESTDIR: $(grep Refreshing "$work/stage.log")"
echo "DESTDIR install: no database refreshed"

# Real .X files, each kind there is: the shipped text sample, and binary and
# compressed ones among the real samples when present; one under a name
# without .x (found by its magic), one with .X in capitals.
files=("$prefix/share/tolvane/samples/tolvane_crate.x")
if [ -n "${TOLVANE_XFILES_DIR:-}" ] && [ -d "$TOLVANE_XFILES_DIR" ]; then
  for kind in "xof 0303bin" "xof 0302bin" "xof 0303bzip" "xof 0303tzip"; do
    f=$(find "$TOLVANE_XFILES_DIR" -type f -iname '*.x' -print0 2>/dev/null |
        while IFS= read -r -d "" x; do case "$(head -c 12 "$x")" in "$kind"*) echo "$x"; break ;; esac; done)
    [ -n "$f" ] && files+=("$f")
  done
else
  echo "no real samples at '${TOLVANE_XFILES_DIR:-}': the shipped sample only"
fi
cp "$prefix/share/tolvane/samples/tolvane_crate.x" "$work/crate-mesh"
cp "$prefix/share/tolvane/samples/tolvane_crate.x" "$work/CRATE.X"
files+=("$work/crate-mesh" "$work/CRATE.X")
for f in "${files[@]}"; do
  got=$(run_xdg xdg-mime query filetype "$f" 2>&1)
  [ "$got" = "$type" ] || fail "xdg-mime query filetype $f: '$got'"
  echo "filetype $(basename "$f") ($(head -c 12 "$f" | tr -cd '[:print:]')): $got"
done
got=$(run_xdg xdg-mime query default "$type" 2>&1)
[ "$got" = "tolvane.desktop" ] || fail "xdg-mime query default $type: '$got'"
echo "default for $type: $got"

# The same through GIO, as GNOME asks it.
if command -v gio >/dev/null; then
  got=$(run_xdg XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$work/crate-mesh" 2>/dev/null)
  [ "$got" = "$type" ] || fail "GIO's type of a .X file without its extension: '$got'"
  echo "GIO: $got"
fi
echo "PASS"
