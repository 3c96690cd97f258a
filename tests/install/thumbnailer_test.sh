#!/usr/bin/env bash
# The installed thumbnailer as a file manager uses it: `cmake --install`
# into a private prefix, the .thumbnailer file's keys and MIME type checked
# against the installed MIME package, and its Exec line run as a thumbnailer
# runs it (%i, %o and %s replaced), making a PNG of the asked size.
#   plain    run it with no display (DISPLAY and WAYLAND_DISPLAY unset); then
#            as Thunar's tumbler runs it: the output file made first and held
#            open, the picture read through that handle after the run
#   sandbox  run it inside GNOME's thumbnail sandbox: bubblewrap with /usr,
#            /etc/ld.so.cache, /proc, /dev, a private /tmp and the one input
#            file; the install is bound at /usr/local, the shape of a real
#            install under /usr (program in bin/, runtimes in lib/tolvane/).
#            Exits 77 (skipped) when bubblewrap is missing or refused here.
# Usage: thumbnailer_test.sh BUILD_DIR SOURCE_DIR plain|sandbox
# (TOLVANE_XFILES_DIR: real samples, used when present).
set -u
build=$1
source=$2
mode=$3
work=$(mktemp -d /tmp/tolvane-thumbnailer.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
command -v cmake >/dev/null || fail "cmake is not installed"

prefix=$work/local
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(cat "$work/install.log")"
entry=$prefix/share/thumbnailers/tolvane.thumbnailer
[ -f "$entry" ] || fail "not installed: share/thumbnailers/tolvane.thumbnailer"

# The keys: one [Thumbnailer Entry] group with TryExec, Exec and MimeType.
[ "$(head -n1 "$entry")" = "[Thumbnailer Entry]" ] || fail "the first line is not [Thumbnailer Entry]: $(head -n1 "$entry")"
[ "$(grep -c '^\[' "$entry")" = 1 ] || fail "more than one group"
key() { sed -n "s/^$1=//p" "$entry"; }
for k in TryExec Exec MimeType; do
  [ "$(grep -c "^$k=" "$entry")" = 1 ] || fail "key $k not there exactly once"
done
[ -z "$(grep -v -e '^\[Thumbnailer Entry\]$' -e '^TryExec=' -e '^Exec=' -e '^MimeType=' -e '^$' "$entry")" ] ||
  fail "unknown lines: $(grep -v -e '^\[' -e '^TryExec=' -e '^Exec=' -e '^MimeType=' "$entry")"
[ "$(key TryExec)" = tolvane ] || fail "TryExec=$(key TryExec)"
[ -x "$prefix/bin/$(key TryExec)" ] || fail "TryExec names no installed program"
exec_line=$(key Exec)
for code in %i %o %s; do
  case "$exec_line" in *"$code"*) ;; *) fail "Exec lacks $code: $exec_line" ;; esac
done
case "$exec_line" in tolvane\ *) ;; *) fail "Exec does not run tolvane: $exec_line" ;; esac

# The MIME type: the one the installed MIME package defines, which the desktop
# entry names too.
types=$(key MimeType)
[ "$types" = "model/x-directx;" ] || fail "MimeType=$types"
type=${types%;}
grep -q "<mime-type type=\"$type\">" "$prefix/share/mime/packages/tolvane.xml" ||
  fail "the installed MIME package does not define $type"
grep -q "^MimeType=$type;" "$prefix/share/applications/tolvane.desktop" || fail "the desktop entry names another type"
echo "thumbnailer: keys TryExec, Exec, MimeType; $type as in the MIME package"

# A PNG's size from its header: 8-byte signature, IHDR with width and height.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  local w h
  w=$(od -An -tu1 -j16 -N4 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  h=$(od -An -tu1 -j20 -N4 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  echo "${w}x${h}"
}

# The Exec line with its codes replaced, split into words as the desktop does
# (no quoting in our line: the names are passed as single words).
exec_words() {  # INPUT OUTPUT SIZE
  local words=() w
  read -r -a parts <<<"$exec_line"
  for w in "${parts[@]}"; do
    case "$w" in
      %i) words+=("$1") ;;
      %o) words+=("$2") ;;
      %s) words+=("$3") ;;
      *) words+=("$w") ;;
    esac
  done
  printf '%s\0' "${words[@]}"
}

inputs=("$prefix/share/tolvane/samples/tolvane_crate.x")
if [ -n "${TOLVANE_XFILES_DIR:-}" ] && [ -f "$TOLVANE_XFILES_DIR/sdk/misc/teapot.x" ]; then
  inputs+=("$TOLVANE_XFILES_DIR/sdk/misc/teapot.x")
fi
damaged=$work/damaged.x
printf 'xof 0303txt 0032\nMesh {\n 3;\n 0.0;' >"$damaged"

case "$mode" in
plain)
  for size in 128 256; do
    for in in "${inputs[@]}"; do
      out=$work/thumb-$size.png
      rm -f "$out"
      mapfile -d '' -t cmd < <(exec_words "$in" "$out" "$size")
      env -u DISPLAY -u WAYLAND_DISPLAY PATH="$prefix/bin:/usr/bin:/bin" "${cmd[@]}" 2>"$work/err" ||
        fail "${cmd[*]}: $(cat "$work/err")"
      got=$(png_size "$out")
      [ "$got" = "${size}x${size}" ] || fail "$(basename "$in") at $size: $got"
      echo "$(basename "$in") at $size: PNG $got"
    done
  done
  mapfile -d '' -t cmd < <(exec_words "$damaged" "$work/damaged.png" 128)
  env -u DISPLAY -u WAYLAND_DISPLAY PATH="$prefix/bin:/usr/bin:/bin" "${cmd[@]}" 2>"$work/err"
  status=$?
  [ "$status" = 1 ] || fail "a damaged file gave exit status $status"
  [ ! -e "$work/damaged.png" ] || fail "a damaged file left a picture"
  echo "damaged file: exit 1, no picture ($(cat "$work/err"))"

  # As tumbler does: OUT made first and held open for reading (descriptor 3);
  # the picture must come through that handle, in that same file.
  command -v python3 >/dev/null || fail "python3 is not installed (it checks the PNG read through the handle)"
  for size in 128 256; do
    in=${inputs[$((${#inputs[@]} - 1))]}
    out=$work/tumbler-$size.png
    : >"$out"
    inode=$(stat -c %i "$out")
    exec 3<"$out"
    mapfile -d '' -t cmd < <(exec_words "$in" "$out" "$size")
    env -u DISPLAY -u WAYLAND_DISPLAY PATH="$prefix/bin:/usr/bin:/bin" "${cmd[@]}" 2>"$work/err" ||
      fail "held open: ${cmd[*]}: $(cat "$work/err")"
    cat <&3 >"$work/read.png"
    exec 3<&-
    [ "$(stat -c %i "$out")" = "$inode" ] || fail "held open: OUT was replaced by another file"
    # A whole PNG: signature, every chunk's CRC, IHDR of the asked size, IEND
    # last, and the image data inflating to exactly its rows.
    got=$(python3 - "$work/read.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG (%d bytes read through the handle)" % len(data))
pos, idat, ihdr, end = 8, b"", None, False
while pos + 12 <= len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if len(body) != n or struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0] != zlib.crc32(kind + body):
        sys.exit("chunk %r is cut short or its CRC is wrong" % kind)
    if kind == b"IHDR": ihdr = struct.unpack(">IIBBBBB", body)
    if kind == b"IDAT": idat += body
    pos += 12 + n
    if kind == b"IEND":
        end = True
        break
if not ihdr or not end or pos != len(data):
    sys.exit("no IHDR, no IEND or bytes after it")
w, h, depth, colour = ihdr[:4]
if (depth, colour) != (8, 6) or len(zlib.decompress(idat)) != h * (1 + 4 * w):
    sys.exit("the image data is not %dx%d RGBA" % (w, h))
print("%dx%d" % (w, h))
PY
) || fail "held open at $size: $got"
    [ "$got" = "${size}x${size}" ] || fail "held open at $size: $got"
    echo "held open (as tumbler): $(basename "$in") at $size: a whole PNG $got read through the handle, same file"
  done
  # A render that fails leaves an existing OUT as it was: same file, same bytes.
  out=$work/tumbler-damaged.png
  printf 'the old picture' >"$out"
  inode=$(stat -c %i "$out")
  mapfile -d '' -t cmd < <(exec_words "$damaged" "$out" 128)
  env -u DISPLAY -u WAYLAND_DISPLAY PATH="$prefix/bin:/usr/bin:/bin" "${cmd[@]}" 2>"$work/err"
  status=$?
  [ "$status" = 1 ] || fail "a damaged file over an existing OUT gave exit status $status"
  [ "$(cat "$out")" = "the old picture" ] && [ "$(stat -c %i "$out")" = "$inode" ] ||
    fail "a failed render changed the existing OUT"
  echo "damaged file over an existing OUT: exit 1, OUT untouched"
  ;;
sandbox)
  command -v bwrap >/dev/null || skip "bubblewrap (bwrap) is not installed"
  [ -d /usr/local ] || skip "no /usr/local to bind the install at"
  links=()
  for l in bin lib lib64 sbin; do
    [ -L "/$l" ] && links+=(--symlink "$(readlink "/$l")" "/$l")
  done
  # GNOME's sandbox: these binds only, no environment but PATH, nothing shared.
  sandbox() {  # INPUT OUTPUT_DIR COMMAND...
    local in=$1 outdir=$2
    shift 2
    bwrap --unshare-all --die-with-parent --clearenv --setenv PATH /usr/local/bin:/usr/bin:/bin \
      --ro-bind /usr /usr --ro-bind /etc/ld.so.cache /etc/ld.so.cache "${links[@]}" \
      --proc /proc --dev /dev --tmpfs /tmp --chdir / \
      --ro-bind "$prefix" /usr/local \
      --bind "$outdir" /tmp/out --ro-bind "$in" /tmp/gnome-desktop-file-to-thumbnail.x "$@"
  }
  mkdir -p "$work/probe"
  sandbox "$damaged" "$work/probe" /usr/bin/true 2>"$work/err" || skip "bubblewrap is refused here: $(cat "$work/err")"
  sandbox "$damaged" "$work/probe" /usr/bin/sh -c '[ ! -e /home ] && [ ! -e /etc/fonts ] && [ -z "${DISPLAY:-}" ] && [ -x /usr/local/bin/tolvane ] && [ -f /usr/local/lib/tolvane/libd3d8.so ]' ||
    fail "the sandbox is not the thumbnail sandbox's shape"
  for in in "${inputs[@]}"; do
    for size in 128 256; do
      outdir=$work/out-$size-$(basename "$in")
      mkdir -p "$outdir"
      mapfile -d '' -t cmd < <(exec_words /tmp/gnome-desktop-file-to-thumbnail.x /tmp/out/thumbnail.png "$size")
      sandbox "$in" "$outdir" "${cmd[@]}" 2>"$work/err" || fail "in the sandbox: ${cmd[*]}: $(cat "$work/err")"
      got=$(png_size "$outdir/thumbnail.png")
      [ "$got" = "${size}x${size}" ] || fail "$(basename "$in") at $size in the sandbox: $got"
      echo "in the sandbox: $(basename "$in") at $size: PNG $got$( [ -s "$work/err" ] && echo " ($(wc -l <"$work/err") line(s) on stderr: textures left out)")"
    done
  done
  mkdir -p "$work/out-damaged"
  mapfile -d '' -t cmd < <(exec_words /tmp/gnome-desktop-file-to-thumbnail.x /tmp/out/thumbnail.png 128)
  sandbox "$damaged" "$work/out-damaged" "${cmd[@]}" 2>"$work/err"
  status=$?
  [ "$status" = 1 ] || fail "a damaged file in the sandbox gave exit status $status"
  [ -z "$(ls -A "$work/out-damaged")" ] || fail "a damaged file in the sandbox left $(ls -A "$work/out-damaged")"
  echo "in the sandbox: damaged file: exit 1, nothing written"
  ;;
*) fail "mode: plain or sandbox" ;;
esac
echo "PASS"
