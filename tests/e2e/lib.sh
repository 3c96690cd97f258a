# Shared helpers of the end-to-end scripts (sourced). They read what the user
# sees: window titles as the window manager shows them (_NET_WM_NAME), the
# text of a message box (copied with Ctrl+C, as a user can), screenshots.
# Needs: work (a scratch folder), pid (the program's, or empty).
convert=/usr/bin/convert

fail() {
  echo "FAIL: $*" >&2
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  exit 1
}

# A tool the script needs and cannot find: the test cannot run, and exits 77
# (ctest: skipped).
need() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed" >&2
      exit 77
    fi
  done
}

# Every wait ends at a deadline that only guards against a hang, never bounds
# speed: a busy machine takes longer, and the test still sees the event.
wait_deadline=60  # seconds; no wait is shorter

# Runs `command` (in this shell) every tenth of a second until it succeeds;
# false once `seconds` (at least $wait_deadline) have gone by without.
wait_for() {  # seconds command...
  local t=$1
  shift
  [ "$t" -lt "$wait_deadline" ] && t=$wait_deadline
  local end=$((SECONDS + t))
  while :; do
    "$@" >/dev/null 2>&1 && return 0
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# The title that the window manager shows: _NET_WM_NAME, exactly.
wm_name() {  # window
  xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}
wm_icon_name() {  # window
  xprop -id "$1" _NET_WM_ICON_NAME 2>/dev/null | sed -n 's/^_NET_WM_ICON_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}

# The program's top-level windows that are on screen now (those the window
# manager manages: they carry WM_STATE), one id a line.
shown_windows() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    xprop -id "$w" WM_STATE 2>/dev/null | grep -q 'window state' && echo "$w"
  done
}
# The titles of those windows, sorted, one a line.
shown_titles() {
  local w
  for w in $(shown_windows); do wm_name "$w"; done | sort
}
# The first shown window of the program with exactly this title.
window_titled() {  # title
  local w
  for w in $(shown_windows); do
    [ "$(wm_name "$w")" = "$1" ] && { echo "$w"; return 0; }
  done
  return 1
}
# How many shown windows of the program have exactly this title.
count_titled() {  # title
  local w n=0
  for w in $(shown_windows); do [ "$(wm_name "$w")" = "$1" ] && n=$((n + 1)); done
  echo "$n"
}

# True when exactly `n` shown windows have this title (for wait_for).
titled_count_is() {  # title n
  [ "$(count_titled "$1")" -eq "$2" ]
}

# The text of a message box, as Ctrl+C copies it: its title, its text and
# its buttons, each between lines of dashes.
box_text() {  # window
  printf '' | xclip -selection clipboard -i >/dev/null 2>&1
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1" >/dev/null 2>&1
  wait_for "$wait_deadline" has_focus "$1"
  xdotool key ctrl+c
  wait_for "$wait_deadline" clipboard_filled
  timeout "$wait_deadline" xclip -selection clipboard -o 2>/dev/null | tr -d '\r'
}
has_focus() {  # window
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}
clipboard_filled() {
  [ -n "$(timeout "$wait_deadline" xclip -selection clipboard -o 2>/dev/null)" ]
}

# Pixels of the view that are not the empty view's dark blue (0,0,128).
not_blue() {  # window file
  import -window "$1" "$2" 2>/dev/null || return 1
  "$convert" "$2" -crop 400x300+56+40 -fill black -opaque "rgb(0,0,128)" -fill white +opaque black \
    -colorspace gray -format "%[fx:int(mean*w*h+0.5)]" info:
}
# Waits until the view shows more than `min` pixels of a model (prints the
# count; false at the deadline).
wait_drawn() {  # window min
  local n=0 end=$((SECONDS + wait_deadline))
  while :; do
    n=$(not_blue "$1" "$work/view.png")
    [ "${n:-0}" -gt "$2" ] && { echo "$n"; return 0; }
    [ "$SECONDS" -ge "$end" ] && break
    sleep 0.2
  done
  echo "${n:-0}"
  return 1
}

# Starts the program (arguments as given) and waits for its main window.
start_viewer() {  # program args...
  need xwininfo
  "$@" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  main=
  wait_for "$wait_deadline" main_window_shown || fail "no window titled 'Tolvane v1.1' ($*)"
}
# Sets `main` to the program's main window once it is shown (managed and
# viewable), from the same look that found it.
main_window_shown() {
  local w
  w=$(window_titled "Tolvane v1.1") || return 1
  [ -n "$w" ] && xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || return 1
  main=$w
}

# How many windows of the process are viewable now.
windows_of() {  # pid
  xdotool search --onlyvisible --pid "$1" 2>/dev/null | grep -c .
}
more_windows() {  # pid count
  [ "$(windows_of "$1")" -gt "$2" ]
}
# True once the process is gone.
ended() {  # pid
  ! kill -0 "$1" 2>/dev/null
}

# Ends the program through File > Exit and checks its status.
exit_viewer() {
  xdotool windowactivate --sync "$main" >/dev/null 2>&1
  local before
  before=$(windows_of "$pid")
  xdotool key alt+f
  # The File menu is up once the program shows one more window.
  wait_for "$wait_deadline" more_windows "$pid" "$before" || fail "alt+f opened no menu"
  xdotool key x
  wait_for "$wait_deadline" ended "$pid"
  kill -0 "$pid" 2>/dev/null && fail "Exit did not end the program"
  wait "$pid"
  local rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "the program ended with status $rc"
}
