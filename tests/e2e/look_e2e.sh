#!/usr/bin/env bash
# End to end: the first look, as a user meets it. `tolvane --frame --light
# tiger.x` (the desktop entry's way),
# then the view keys pressed for real: 1 front, 3 right, 7 top, 9 the
# three-quarter view, U the next up axis, Home the three-quarter view again; each shows the model whole
# from its own side. Then `tolvane --frame --animate --up +Z tiny_4anim.x`:
# the walking figure stays whole in the panel for several seconds, and
# Space pauses it where it stands. Screenshots go to TOLVANE_LOOK_SHOTS
# (or the scratch folder). Usage: look_e2e.sh BIN_DIR (inside with-xvfb.sh
# and with-openbox.sh); skipped without the sample files.
set -u
bin=$1
work=$(mktemp -d /tmp/tolvane-look.XXXXXX)
pid=
. "$(dirname "$0")/lib.sh"
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
need xdotool xprop import awk "$convert" compare
xfiles=${TOLVANE_XFILES_DIR:-}
tiger=$xfiles/sdk/tiger/tiger.x
tiny=$xfiles/animation/tiny_4anim.x
if [ ! -f "$tiger" ] || [ ! -f "$tiny" ]; then
  echo "SKIP: no sample files in '$xfiles'" >&2
  exit 77
fi
shots=${TOLVANE_LOOK_SHOTS:-$work/shots}
mkdir -p "$shots"

# Pixels of a panel picture in a region that are not the empty view's dark
# blue.
panel_not_blue() {  # panel-file WxH+X+Y
  "$convert" "$1" -crop "$2" +repage -fill black -opaque "rgb(0,0,128)" \
    -fill white +opaque black -colorspace gray -format "%[fx:int(mean*w*h+0.5)]" info:
}
# The panel alone (512 x 384 below the 19-pixel menu bar), cut from a screenshot.
panel() {  # screenshot out
  "$convert" "$1" -crop 512x384+0+19 +repage "$2"
}
# The whole model in the panel: enough pixels inside, none on its edges.
check_whole() {  # file what min
  local inside edges=0 g
  inside=$(panel_not_blue "$1" 512x384+0+0)
  for g in 512x1+0+0 512x1+0+383 1x384+0+0 1x384+511+0; do
    edges=$((edges + $(panel_not_blue "$1" "$g")))
  done
  [ "$inside" -gt "$3" ] || fail "$2: the model covers only $inside pixels of the panel"
  [ "$edges" -eq 0 ] || fail "$2: the model reaches the panel's edge ($edges pixels)"
  echo "$2: $inside pixels, none on the edges"
}
# Pixels that differ between two panel pictures.
differing() {  # a b
  compare -metric AE "$1" "$2" null: 2>&1 | awk '{ print int($1) }'
}
# Presses `key` and waits (up to 30 s) for a panel picture that differs from
# `before` by at least a twentieth of the panel and then holds still.
press_and_wait() {  # key before out
  xdotool windowactivate --sync "$main" >/dev/null 2>&1
  xdotool key "$1"
  local n=0 prev="$work/prev.png"
  for _ in $(seq 1 300); do
    sleep 0.1
    import -window "$main" "$work/shot.png" 2>/dev/null || continue
    panel "$work/shot.png" "$3"
    n=$(differing "$2" "$3")
    if [ "${n:-0}" -gt 9830 ]; then
      # Settled: the next frame is the same picture.
      sleep 0.2
      import -window "$main" "$work/shot.png" 2>/dev/null && panel "$work/shot.png" "$prev"
      [ "$(differing "$3" "$prev")" -eq 0 ] && return 0
    fi
  done
  fail "key $1: the picture did not change ($n pixels differ)"
}

cd "$work" || fail "no scratch folder"

# --- The view keys on a lit, textured model ------------------------------------------
start_viewer "$bin/tolvane" --frame --light "$tiger"
wait_drawn "$main" 2000 >/dev/null || fail "the tiger was not drawn"
sleep 0.5
import -window "$main" "$work/shot.png" && panel "$work/shot.png" "$shots/opened.png"
last=$shots/opened.png
for step in "1 front" "3 right" "7 top" "9 iso" "u up-minus-y" "u up-plus-z" "1 front-up-plus-z" "Home home"; do
  key=${step%% *}; what=${step#* }
  press_and_wait "$key" "$last" "$shots/$what.png"
  check_whole "$shots/$what.png" "$key: $what" 3000
  last=$shots/$what.png
done
exit_viewer

# --- A walking figure stays whole ------------------------------------------------------
start_viewer "$bin/tolvane" --frame --animate --up +Z "$tiny"
wait_drawn "$main" 1000 >/dev/null || fail "the figure was not drawn"
import -window "$main" "$work/shot.png" && panel "$work/shot.png" "$work/walk-0.png"
moved=0
for i in $(seq 1 16); do
  sleep 0.25
  import -window "$main" "$work/shot.png" 2>/dev/null || fail "no screenshot"
  panel "$work/shot.png" "$work/walk-$i.png"
  check_whole "$work/walk-$i.png" "walking, shot $i" 1500 >/dev/null
  [ "$(differing "$work/walk-$((i - 1)).png" "$work/walk-$i.png")" -gt 50 ] && moved=$((moved + 1))
done
[ "$moved" -gt 8 ] || fail "the figure did not walk ($moved of 16 shots moved)"
cp "$work/walk-8.png" "$shots/walking.png"
echo "walking: whole in 16 shots over 4 s, moving in $moved"
# Space pauses where it stands: the picture then holds still.
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key space
sleep 0.5
import -window "$main" "$work/shot.png" && panel "$work/shot.png" "$work/paused-1.png"
sleep 0.5
import -window "$main" "$work/shot.png" && panel "$work/shot.png" "$work/paused-2.png"
[ "$(differing "$work/paused-1.png" "$work/paused-2.png")" -eq 0 ] || fail "paused, the figure still moves"
check_whole "$work/paused-2.png" "paused" 1500
exit_viewer
