#!/usr/bin/env bash
# End to end: the view additions from the command line, as a user runs
# `tolvane --frame --watch model.x` beside an exporter: the model, far from
# the origin, is shown whole at once; rewriting the file shows the new one
# whole; a half-written file keeps the picture, asks nothing and says so on
# standard error. Usage: additions_e2e.sh BIN_DIR (inside with-xvfb.sh and
# with-openbox.sh).
set -u
bin=$1
work=$(mktemp -d /tmp/tolvane-additions.XXXXXX)
pid=
. "$(dirname "$0")/lib.sh"
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
need xdotool xprop import awk "$convert"

# A box about (cx, cy, cz) with half sides (hx, hy, hz), each side drawn
# from both faces, as .X text.
box() {  # cx cy cz hx hy hz
  awk -v cx="$1" -v cy="$2" -v cz="$3" -v hx="$4" -v hy="$5" -v hz="$6" 'BEGIN {
    print "xof 0303txt 0032"; print "Mesh {"; print " 8;"
    for (i = 0; i < 8; i++)
      printf "  %.6f;%.6f;%.6f;%s\n", cx + (i % 2 ? hx : -hx), cy + (int(i / 2) % 2 ? hy : -hy),
             cz + (int(i / 4) ? hz : -hz), (i < 7 ? "," : ";")
    split("0 2 6 4 1 3 7 5 0 1 5 4 2 3 7 6 0 1 3 2 4 5 7 6", q, " ")
    print " 24;"; n = 0
    for (f = 0; f < 6; f++) {
      a = q[f * 4 + 1]; b = q[f * 4 + 2]; c = q[f * 4 + 3]; d = q[f * 4 + 4]
      t[0] = a "," b "," c; t[1] = a "," c "," d; t[2] = a "," c "," b; t[3] = a "," d "," c
      for (k = 0; k < 4; k++) printf "  3;%s;%s\n", t[k], (++n < 24 ? "," : ";")
    }
    printf " MeshMaterialList { 1; 24;"
    for (i = 0; i < 24; i++) printf " 0%s", (i < 23 ? "," : ";")
    print " Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; } }"
    print "}"
  }'
}

# Pixels of the drawing panel (512 x 384 below the 19-pixel menu bar) in a
# region that are not the empty view's dark blue.
panel_not_blue() {  # file WxH+X+Y (within the panel)
  local g=$2 w h x y
  w=${g%%x*}; g=${g#*x}; h=${g%%+*}; g=${g#*+}; x=${g%%+*}; y=${g#*+}
  "$convert" "$1" -crop "${w}x${h}+${x}+$((y + 19))" +repage -fill black -opaque "rgb(0,0,128)" \
    -fill white +opaque black -colorspace gray -format "%[fx:int(mean*w*h+0.5)]" info:
}
# The whole model is in the panel: pixels inside, none on its four edges
# (waited for, then checked).
framed_now() {
  import -window "$main" "$work/view.png" 2>/dev/null || return 1
  local inside edges=0 g
  inside=$(panel_not_blue "$work/view.png" 512x384+0+0)
  for g in 512x1+0+0 512x1+0+383 1x384+0+0 1x384+511+0; do
    edges=$((edges + $(panel_not_blue "$work/view.png" "$g")))
  done
  [ "$inside" -gt 9830 ] && [ "$edges" -eq 0 ]
}
check_framed() {  # what
  wait_for 60 framed_now
  import -window "$main" "$work/view.png" 2>/dev/null || fail "no screenshot"
  local inside edges=0 g
  inside=$(panel_not_blue "$work/view.png" 512x384+0+0)
  for g in 512x1+0+0 512x1+0+383 1x384+0+0 1x384+511+0; do
    edges=$((edges + $(panel_not_blue "$work/view.png" "$g")))
  done
  [ "$inside" -gt 9830 ] || fail "$1: the model covers only $inside pixels of the panel"
  [ "$edges" -eq 0 ] || fail "$1: the model reaches the panel's edge ($edges pixels)"
  echo "$1: $inside pixels, none on the edges"
  last=$inside
}
# Waits (until lib.sh's deadline, a guard against a hang) until the model's
# pixel count differs from $last by a quarter.
changed() {
  import -window "$main" "$work/view.png" 2>/dev/null || return 1
  n=$(panel_not_blue "$work/view.png" 512x384+0+0)
  [ $((4 * (n - last))) -gt "$last" ] || [ $((4 * (last - n))) -gt "$last" ]
}
wait_changed() {  # what
  n=
  wait_for 60 changed || fail "$1: the picture did not change ($n pixels, $last before)"
}

cd "$work" || fail "no scratch folder"
box 200000 -100000 300000 3 2 2 >far.x
start_viewer "$bin/tolvane" --frame --watch far.x
wait_drawn "$main" 2000 >/dev/null || fail "the model far from the origin was not drawn"
check_framed "--frame, far from the origin"

# An exporter's save: written beside, renamed over the name.
box 200000 -100000 300000 6 0.5 0.5 >.far.tmp && mv .far.tmp far.x
wait_changed "replaced by a rename"
check_framed "reloaded and framed"

# Half a file: the picture stays, no box, one line on standard error (waited
# for: the failed reload's line).
box 0 0 0 1 1 1 | head -c 300 >far.x
reload_failed() { grep -q 'could not reload' "$work/stderr"; }
wait_for 60 reload_failed || fail "no line on standard error for the half-written file"
import -window "$main" "$work/view.png" 2>/dev/null
n=$(panel_not_blue "$work/view.png" 512x384+0+0)
[ "$n" -eq "$last" ] || fail "a half-written file changed the picture ($n pixels, $last before)"
[ "$(count_titled Warning)" -eq 0 ] || fail "a box after a failed reload"
[ "$(grep -c 'could not reload' "$work/stderr")" -eq 1 ] || fail "standard error: $(cat "$work/stderr")"
echo "half-written: picture kept, $(grep 'could not reload' "$work/stderr")"

# The rest of the write: the new model, whole.
box 0 0 0 1 1 1 >far.x
wait_changed "completed"
check_framed "completed and framed"
exit_viewer
