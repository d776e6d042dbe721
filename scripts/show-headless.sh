#!/usr/bin/env bash
# Runs dosiran-redi on a virtual display (Xvfb) against the simulated adapter
# and flowmeter: waits until the program has logged in to the bus, shows each
# page of the page tree, the oscillograph charting the simulated flow, the
# sample telegram-stream file in the recorded-file viewer, then the main
# window in German, French and English, saving a screenshot of each,
# and closes the program with its menu.
#   scripts/show-headless.sh <program> <screenshot folder> [<build folder>]
# The build folder (default: the program's parent's parent) holds the
# simulator's adapter firmware images; the program runs there. Exits non-zero
# when the window does not come up, the login does not happen or the program
# does not close.
set -euo pipefail

if [ -z "${SHOW_HEADLESS_INNER:-}" ]; then
  program=$(realpath "$1")
  shots=$2
  build=$(realpath "${3:-$(dirname "$program")/..}")
  mkdir -p "$shots"
  export SHOW_HEADLESS_INNER=1 QUORVEL_USB=${QUORVEL_USB:-sim}
  # The program draws on the virtual display, whatever platform the caller
  # asked for (CI often sets offscreen for its Qt tests).
  export QT_QPA_PLATFORM=xcb
  # Simulated adapters live in this process only: they must not meet the
  # lock entries of other programs on this PC.
  if [ "$QUORVEL_USB" = sim ] && [ -z "${PUBLIC:-}" ]; then
    export PUBLIC=$build/sim-shared
    mkdir -p "$PUBLIC"
  fi
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$program" "$(realpath "$shots")" "$build"
fi

program=$1
shots=$2
build=$3
folder=$(dirname "$program")
ini="$folder/$(basename "$program").INI"
log_root="$folder"
fail() {
  echo "show-headless: $*" >&2
  exit 1
}

# Log files of earlier runs would answer the login question for this one.
rm -rf "$log_root"/Driver*_Adapter-*
language=2
if [ -f "$ini" ]; then
  stored=$(sed -n 's/^[[:space:]]*[Ss][Pp][Rr][Aa][Cc][Hh][Ee][[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' "$ini" | head -n1)
  case "$stored" in 1 | 2 | 3) language=$stored ;; esac
fi

cd "$build"
"$program" >"$shots/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=""
for _ in $(seq 1 300); do
  window=$(xdotool search --name '^DOSIRAN Redi$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "the main window did not come up"
echo "main window up: $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"

logged_in=""
for _ in $(seq 1 300); do
  if grep -qs ' 300010 ' "$log_root"/Driver*_Adapter-*/Log/*.txt; then
    logged_in=yes
    break
  fi
  sleep 0.2
done
[ -n "$logged_in" ] || fail "the program did not log in to the bus"
echo "logged in: $(grep -hs ' 300010 ' "$log_root"/Driver*_Adapter-*/Log/*.txt | head -n1)"
sleep 1  # the event timer writes the status bar

shot() {
  import -window "$window" "$shots/$1.png"
  echo "  $shots/$1.png"
}
key() {
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key --delay 120 "$@"
  sleep 0.6
}
# A dialog the program opens gets the keyboard once it is on screen; what is
# typed before goes to the main window. Waits for it (its id in `dialog`),
# or, with `closed`, until it has left the screen.
await_dialog() {
  local focused
  for _ in $(seq 1 300); do
    if [ "$1" = closed ]; then
      xdotool search --onlyvisible --name '' 2>/dev/null | grep -qx "$dialog" || return 0
    else
      focused=$(xdotool getwindowfocus 2>/dev/null || true)
      if [ -n "$focused" ] && [ "$focused" != "$window" ]; then
        dialog=$focused
        return 0
      fi
    fi
    sleep 0.2
  done
  if [ "$1" = closed ]; then fail "the dialog did not close"; fi
  fail "no dialog came up"
}

# The page tree: the first row takes the focus, the arrow keys walk it.
xdotool mousemove --window "$window" 40 32 click 1
sleep 0.5
pages=(calibration filter information io hardware output-d status-output device units service oscillograph
       sensor-values info)
key Home
for page in "${pages[@]}"; do
  key Down
  case "$page" in io | device | service) continue ;; esac
  shot "page-$page"
done

# The oscillograph running live: start pressed, some 12 s of samples (past
# the 1000 the chart shows, so that the scroll bar has a range),
# the mouse on the chart.
key Home
for _ in $(seq 1 11); do key Down; done
width=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p')
xdotool mousemove --window "$window" $((width - 54)) 41 click 1
sleep 12
xdotool mousemove --window "$window" $((width / 2 + 100)) 250
sleep 0.6
shot oscillograph-live

# The language menu's access keys in each language: menu, German, English, French.
declare -A menu=([1]=alt+s [2]=alt+l [3]=alt+l)
declare -A to_german=([1]=d [2]=g [3]=d)
declare -A to_english=([1]=e [2]=e [3]=a)
declare -A to_french=([1]=f [2]=f [3]=f)
switch_to() {
  local target=$1 item
  case "$target" in
    1) item=${to_german[$language]} ;;
    2) item=${to_english[$language]} ;;
    3) item=${to_french[$language]} ;;
  esac
  key "${menu[$language]}" "$item"
  language=$target
}

# The recorded-file viewer: the chart stopped, the build's sample
# telegram-stream file opened with off-line processing > working file (the
# menu reached from the language menu; the file dialog takes the path).
sample="$build/samples/sample.tts"
if [ -f "$sample" ]; then
  xdotool mousemove --window "$window" $((width - 54)) 70 click 1
  sleep 0.6
  key "${menu[$language]}" Right Right Return
  await_dialog open
  xdotool key --delay 120 ctrl+a
  xdotool type --delay 20 "$sample"
  xdotool key --delay 120 Return
  await_dialog closed
  sleep 2
  shot viewer-sample-tts
fi

stored_language=$language
# Back to the calibration page: the file dialog left the focus elsewhere,
# so the tree's first row takes it again.
xdotool mousemove --window "$window" 40 32 click 1
sleep 0.5
key Home Down
switch_to 1
shot main-de
switch_to 3
shot main-fr
switch_to 2
shot main-en
switch_to "$stored_language"

# file > close, by the access keys of the language now active.
declare -A file_menu=([1]=alt+d [2]=alt+f [3]=alt+f)
declare -A close_item=([1]=b [2]=c [3]=t)
key "${file_menu[$language]}" "${close_item[$language]}"
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the program did not close from its menu"
wait "$pid" || fail "the program ended with an error"
trap - EXIT
grep -qi '^Sprache=' "$ini" || fail "the program did not store its language in $ini"
echo "closed; language stored in $ini"
