#!/usr/bin/env bash
# The installed desktop entry as the desktop runs it, after `cmake --install`
# into a fresh private prefix (the prefix is the user's data folder, nothing
# else of the user's is read):
#   gio    `gio open` on a sample finds Tolvane through the databases the
#          install refreshed, and runs the entry's Exec line with the file:
#          `tolvane` is a stub first on PATH that records its arguments, so
#          the exact words are seen (--frame --light FILE). No display needed.
#   dwarf  the entry's Exec line, as installed, run on the SDK's dwarf (a
#          model whose design view is an empty panel): the panel shows the
#          model with no key pressed. And run without a file, as the menu
#          starts it: the design's empty view. Inside with-xvfb.sh and
#          with-openbox.sh.
# Usage: desktop_open_test.sh BUILD_DIR SOURCE_DIR gio|dwarf
# (TOLVANE_XFILES_DIR: the real samples). Exits 77 (skipped) when a tool or
# the dwarf is missing.
set -u
build=$1
source=$2
mode=$3
work=$(mktemp -d /tmp/tolvane-desktop-open.XXXXXX)
pid=
. "$source/tests/e2e/lib.sh"
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

prefix=$work/prefix
share=$prefix/share
install_fresh() {
  need cmake
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(cat "$work/install.log")"
}
# The installed entry's Exec line in words, its %f replaced by the file, or
# dropped when there is none (as the desktop does for a start from the menu).
exec_words() {  # [FILE]
  local line w
  line=$(sed -n 's/^Exec=//p' "$share/applications/tolvane.desktop")
  read -r -a parts <<<"$line"
  for w in "${parts[@]}"; do
    case "$w" in
      %f) [ $# -gt 0 ] && printf '%s\0' "$1" ;;
      *) printf '%s\0' "$w" ;;
    esac
  done
}

case "$mode" in
gio)
  need gio update-desktop-database update-mime-database
  install_fresh
  mkdir -p "$work/home" "$work/config" "$work/stub"
  cat >"$work/stub/tolvane" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$work/argv.part" && mv "$work/argv.part" "$work/argv"
EOF
  chmod +x "$work/stub/tolvane"
  run_desktop() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION \
      -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_DATA_HOME="$share" XDG_DATA_DIRS=/usr/share \
      XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/config" DISPLAY= PATH="$work/stub:$PATH" "$@"
  }
  # A name with a space, and one without the .x ending (found by its magic).
  cp "$prefix/share/tolvane/samples/tolvane_crate.x" "$work/a crate.x"
  cp "$prefix/share/tolvane/samples/tolvane_crate.x" "$work/crate-mesh"
  for f in "$work/a crate.x" "$work/crate-mesh"; do
    got=$(run_desktop gio info -a standard::content-type "$f" 2>&1 | sed -n 's/^ *standard::content-type: //p')
    [ "$got" = model/x-directx ] || fail "GIO's type of $(basename "$f"): '$got'"
    rm -f "$work/argv"
    run_desktop gio open "$f" >"$work/gio.log" 2>&1 || fail "gio open $(basename "$f"): $(cat "$work/gio.log")"
    wait_for 60 test -f "$work/argv" || fail "gio open $(basename "$f") ran no tolvane"
    expected=$(printf '%s\n' --frame --light "$f")
    [ "$(cat "$work/argv")" = "$expected" ] ||
      fail "gio open $(basename "$f") ran tolvane with: $(tr '\n' '|' <"$work/argv")"
    echo "gio open $(basename "$f"): tolvane $(tr '\n' ' ' <"$work/argv")"
  done
  ;;
dwarf)
  need xdotool xprop import "$convert"
  dwarf=${TOLVANE_XFILES_DIR:-}/sdk/dwarf/DwarfWithEffectInstance.x
  if [ -z "${TOLVANE_XFILES_DIR:-}" ] || [ ! -f "$dwarf" ]; then
    echo "SKIP: no dwarf at '$dwarf'" >&2
    exit 77
  fi
  install_fresh
  cd "$work" || fail "no scratch folder"
  # From the menu: no file, the design's empty view, the options idle.
  mapfile -d '' -t cmd < <(exec_words)
  [ "${#cmd[@]}" -ge 1 ] && [ "${cmd[0]}" = tolvane ] || fail "the Exec line does not run tolvane: ${cmd[*]}"
  start_viewer env PATH="$prefix/bin:$PATH" "${cmd[@]}"
  empty_frame() { n=$(not_blue "$main" "$work/empty.png") && [ "$n" -eq 0 ] && [ "$(count_titled Warning)" -eq 0 ]; }
  wait_for 60 empty_frame || fail "started from the menu, the view is not the design's empty one ($n pixels)"
  echo "from the menu (${cmd[*]}): the empty view"
  exit_viewer

  # A double click on the dwarf: shown at once, with no key pressed. Its
  # textures are not beside it: the design's question about each is answered
  # OK (go on without it), as a user must, and is the only input.
  mapfile -d '' -t cmd < <(exec_words "$dwarf")
  start_viewer env PATH="$prefix/bin:$PATH" "${cmd[@]}"
  questions=0
  answered_and_drawn() {
    local w
    if w=$(window_titled Warning); then
      case "$(box_text "$w")" in
        *"Could not load texture file ["*) xdotool key Return; questions=$((questions + 1)); wait_for 60 gone "$w" ;;
        *) fail "the dwarf gave a warning: $(box_text "$w")" ;;
      esac
      return 1
    fi
    n=$(not_blue "$main" "$work/dwarf.png") && [ "$n" -gt 2000 ]
  }
  gone() { ! xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state'; }
  wait_for 60 answered_and_drawn || fail "the dwarf was not shown without a key (${cmd[*]}): ${n:-0} pixels"
  [ "$(count_titled Warning)" -eq 0 ] || fail "a warning for the dwarf"
  echo "the dwarf (${cmd[*]}): $n pixels of the model ($questions missing-texture questions answered OK)"
  exit_viewer
  ;;
*) fail "mode: gio or dwarf" ;;
esac
echo "PASS"
