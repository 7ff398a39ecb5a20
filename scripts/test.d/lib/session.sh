# shellcheck shell=bash
# Shared by the suites that run the real program under a display server: a private home,
# the servers and the program started and stopped here, waiting with a deadline, and on
# X11 the windows looked up with xdotool. Sourced, not run: a suite sets `set -euo
# pipefail`, changes to the repository root and calls session_begin first.
#
#   session_begin NAME     NAME prefixes every message; makes $work and a private home
#   start_xvfb             a fresh X server; exports DISPLAY
#   start_openbox          openbox on that server, waited for until it manages windows
#   start_weston SOCKET    a headless Wayland compositor listening on SOCKET
#   start_weston_on_x SOCKET   Weston drawing into a window of the X server started before,
#                          whose pointer (xdotool) is then the compositor's own input; with
#                          its Xwayland, whose display it exports as $xwayland_display
#   start_app ARGS...      the program in the background, its output in $work/app.log
#   fail MESSAGE           says what failed, shows the program's output, ends the suite
#   wait_until SECONDS WHAT COMMAND...   waits for COMMAND to succeed, else fails

# The lines of the program's output that fail shows; a suite may replace it.
app_log_filter() { cat; }

session_begin() {
  suite=$1
  binary="${WENDLE_BINARY:-$root/build-asan/audio-wendle}"
  [ -x "$binary" ] || { echo "$suite: $binary is missing (scripts/test builds it)"; exit 1; }
  work="$(mktemp -d "/tmp/wendle-$suite.XXXXXX")"
  started_pids=()
  session_cleanups=()
  app_pid=""
  trap session_end EXIT

  # A home of its own: no stored preferences, no windows to restore, no running instance.
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export SDL_AUDIODRIVER=dummy
  unset DISPLAY WAYLAND_DISPLAY
  # No session bus unless a suite starts one. Left unset, the bus library launches one
  # through the X server as the sound library starts, and the program's main thread waited
  # on that launch for good under load: an address nobody listens at fails at once.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-session-bus"
}

stop_pid() {
  local pid=$1
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

# The last started goes first: the program before the server it draws on. Then the
# suite's own clean-ups (functions it added to session_cleanups), then the work folder.
session_end() {
  local status=$? i
  # A step that failed on its own (set -e) says nothing: the program's state and output
  # tell whether it had gone (a crash takes its windows with it).
  if ((status != 0)) && [ -z "${failure_told:-}" ]; then
    echo "$suite: a step failed (status $status)"
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid" 2>/dev/null && echo "-- the program had ended" || echo "-- the program had ended with status $?"
    fi
    show_app_log
  fi
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${started_pids[i]}"
  done
  for i in "${session_cleanups[@]}"; do
    "$i" || true
  done
  rm -rf "$work"
}

show_app_log() {
  echo "-- the program's output:"
  app_log_filter < "$work/app.log" 2>/dev/null | tail -n 60 || true
}
fail() {
  failure_told=1
  echo "$suite: $*"
  show_app_log
  exit 1
}

# wait_until SECONDS DESCRIPTION COMMAND...: runs COMMAND until it succeeds; fails when
# the program ends first or the deadline passes.
wait_until() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    "$@" && return 0
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      fail "the program ended before $what"
    fi
    sleep 0.1
  done
  "$@" && return 0
  fail "not $what within $seconds s"
}

# wait_for_server PID LOG NAME CHECK...: until CHECK holds, for about a minute; a server that
# ends or does not get there fails the suite with its log.
wait_for_server() {
  local pid=$1 log=$2 name=$3
  shift 3
  for _ in $(seq 1 300); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$log"; echo "$suite: the $name did not start"; exit 1; }
    sleep 0.2
  done
  "$@" && return 0
  cat "$log"
  echo "$suite: the $name did not start in time"
  exit 1
}

# start_retried NAME LOG CHECK LAUNCH: calls LAUNCH, which starts one server in the
# background, until CHECK holds, and sets $pid. A server that ends before it answers (another
# starting at the same moment may take its display; openbox was seen once not to open a
# display that had just answered) is started again, three times at the most.
start_retried() {
  local name=$1 log=$2 check=$3 launch=$4 attempt
  for attempt in 1 2 3; do
    "$launch"
    pid=$!
    for _ in $(seq 1 300); do
      "$check" || ! kill -0 "$pid" 2>/dev/null && break
      sleep 0.2
    done
    "$check" || kill -0 "$pid" 2>/dev/null && break
    wait "$pid" 2>/dev/null || true
    echo "$suite: the $name ended before it answered (attempt $attempt):"
    cat "$log"
  done
  started_pids+=("$pid")
  wait_for_server "$pid" "$log" "$name" "$check"
}

start_xvfb() {
  # Xvfb picks a free display and writes its number as it starts listening; a client is
  # only started once the server answers one.
  local pid
  start_retried "X server" "$work/xvfb.log" display_answers launch_xvfb
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
  export QT_QPA_PLATFORM=xcb
}
launch_xvfb() {
  : > "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
}
display_answers() {
  grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && DISPLAY=":$(head -n 1 "$work/display")" xdpyinfo > /dev/null 2>&1
}

# openbox on the running X server; a window mapped while it is still taking over the
# screen can be left unmanaged and never shown, so this waits until it has.
start_openbox() {
  local pid
  start_retried "window manager" "$work/openbox.log" wm_running launch_openbox
}
launch_openbox() { openbox --sm-disable > "$work/openbox.log" 2>&1 & }
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

start_weston() {
  local socket=$1
  weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --no-config \
    --log="$work/weston.log" > /dev/null 2>&1 &
  local pid
  pid=$!
  started_pids+=("$pid")
  wait_for_server "$pid" "$work/weston.log" compositor test -S "$XDG_RUNTIME_DIR/$socket"
}

# A Weston whose output is a window on the running X server: input given to that server
# with xdotool reaches Wayland clients as the compositor's own pointer, and the server's
# root window is a screenshot of the output. One plain colour behind the windows and no
# panel, so that windows can be found in a screenshot. The output leaves a strip of the
# X screen free at its right and bottom, for the pointer to come in from.
weston_backdrop='#204060' weston_width=1200 weston_height=760
start_weston_on_x() {
  local socket=$1
  printf '[core]\nidle-time=0\n[shell]\nbackground-image=/nonexistent\nbackground-color=0xff%s\npanel-position=none\nanimation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n' \
    "${weston_backdrop#\#}" > "$work/weston.ini"
  weston --backend=x11-backend.so --use-pixman --xwayland --width=$weston_width --height=$weston_height --socket="$socket" \
    --config="$work/weston.ini" --log="$work/weston.log" > /dev/null 2>&1 &
  local pid
  pid=$!
  started_pids+=("$pid")
  wait_for_server "$pid" "$work/weston.log" compositor test -S "$XDG_RUNTIME_DIR/$socket"
  # Drawn once its shell is up: the backdrop fills the output.
  wait_for_server "$pid" "$work/weston.log" "compositor's shell" backdrop_shown
  # A pointer already inside a new window never entered it, and Weston takes no motion
  # until it has: it is brought in from outside, until Weston draws it where it went.
  wait_for_server "$pid" "$work/weston.log" "compositor's pointer" pointer_taken
  # Weston starts its X server for the first X11 client on the display it listens on.
  wait_for_server "$pid" "$work/weston.log" "compositor's X server" grep -q 'xserver listening on display' "$work/weston.log"
  xwayland_display="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" | head -n 1)"
  export xwayland_display
}
backdrop_shown() {
  import -window root "$work/backdrop.png" 2>/dev/null \
    && [ "$(convert "$work/backdrop.png" -format "%[hex:p{$((weston_width - 10)),$((weston_height - 10))}]" info: 2>/dev/null)" = "${weston_backdrop#\#}" ]
}
# The arrow's body lies just below and right of where the pointer points.
pointer_taken() {
  xdotool mousemove --sync $((weston_width + 40)) $((weston_height + 20)) mousemove --sync 300 300 2>/dev/null
  import -window root "$work/pointer.png" 2>/dev/null \
    && [ "$(convert "$work/pointer.png" -format '%[hex:p{302,308}]' info: 2>/dev/null)" != "${weston_backdrop#\#}" ]
}
# The largest thing in front of the backdrop in the screenshot FILE, as WxH+X+Y; the
# pointer, too narrow for a 15-pixel square, is taken away first even where it touches a
# window. A window partly off the output is cut at its edge.
largest_on_backdrop() {
  convert "$1" -crop "${weston_width}x$weston_height+0+0" +repage -fill black -fuzz 2% -opaque "$weston_backdrop" -fill white +opaque black -morphology Open Square:7 -threshold 50% \
    -define connected-components:verbose=true -connected-components 8 null: \
    | awk '$NF == "srgb(255,255,255)" { print $4, $2 }' | sort -rn | head -n 1 | cut -d' ' -f2
}

start_app() {
  "$binary" "$@" > "$work/app.log" 2>&1 &
  app_pid=$!
  started_pids+=("$app_pid")
}

# The visible top-level windows' names, one a line.
window_names() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    xdotool getwindowname "$id" 2>/dev/null || true
  done
}
# A title as shown: alone, or with the application's name after it as Qt may add it.
has_window() {
  local title=$1
  window_names | grep -qxF -e "$title" -e "$title — Audio Wendle"
}
wait_for_window() {
  local title=$1 deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    has_window "$title" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before a window \"$title\" appeared"
    sleep 0.1
  done
  echo "-- visible windows:"
  window_names
  fail "no window \"$title\" within 60 s"
}
# The id of the visible window with the title (as has_window matches it), or nothing.
window_id() {
  local title=$1 id name
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    name="$(xdotool getwindowname "$id" 2>/dev/null || true)"
    if [ "$name" = "$title" ] || [ "$name" = "$title — Audio Wendle" ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# The known layout of a document window: the player area above the playlist pane, which
# opens at its least height; rows of 44 points across the whole width.
# shellcheck disable=SC2034 # read by the suites
player_height=170 row_height=44 playlist_height=192
# The place and size of the document window whose id is in $window: win_x win_y win_w win_h.
# shellcheck disable=SC2154,SC2034 # $window is the suite's, the sizes are for the suite
geometry() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  win_x=$X win_y=$Y win_w=$WIDTH win_h=$HEIGHT
}
playlist_shown() {
  geometry
  ((win_h >= player_height + playlist_height))
}
