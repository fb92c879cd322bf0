#!/usr/bin/env bash
# quarn.exe under Wine, driven with real input on a virtual display (run inside
# xvfb-run): "Open archive" shows the shell's file dialog, the path typed into it opens
# the archive; the destination's "..." shows the shell's folder picker, the folder typed
# into it becomes the destination; one row clicked makes the button "Extract 1 selected",
# which writes only that member there (compared with unzip's), and "Open folder" starts
# the shell's file manager on exactly it. A text file double-clicked in the list opens
# in the shell's application for it (Wine's Notepad), from a private temporary folder;
# the row's menu "Copy path" puts its path on the clipboard (read back through the X
# display, which Wine shares it with). Then on
# the create page "Add files" and "Add folder" take a file and a folder from the shell's
# dialogs, a file dropped on the window (XDND, which Wine turns into WM_DROPFILES) is
# added as a third source, "Browse" names the new ZIP in the shell's save dialog (typed without ".zip",
# which is added), and "Create ZIP" writes it: unzip tests it and finds the sources' bytes.
# Closed with Alt+F4, the window takes its private temporary folder with it.
# Usage: xvfb-run -a -s '-screen 0 1280x1024x24' tests/windows/window_under_wine.sh \
#          QUARN_EXE ARCHIVE.zip XDND_DROP   (XDND_DROP: the Linux build's bin/xdnd_drop)
set -euo pipefail
exe=$1
archive=$2
xdnd_drop=$3
work="$(mktemp -d)"
cp "$archive" "$work/sample.zip"
# A text member for the shell to open with its own application.
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as z: z.writestr("notes.txt", "Notes from the archive.\r\n")' \
  "$work/sample.zip"
destination="$work/chosen"
mkdir "$destination"
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pkill -f "explorer.exe .*chosen" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# Wine's temporary folder, where opening a member makes a private folder; those that
# earlier runs in this prefix left are set aside.
temp=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$temp" ] || { echo "Wine's temporary folder '$temp' does not exist" >&2; exit 1; }
private_folders() { find "$temp" -maxdepth 1 -name 'quarn-open-*' | sort; }
earlier=$(private_folders)
new_private_folders() {
  if [ -n "$earlier" ]; then private_folders | grep -vxF "$earlier" || true; else private_folders; fi
}

# Waits up to $1 seconds for a window whose title matches $2; prints its id.
window() {
  local deadline=$((SECONDS + $1)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --name "$2" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return; fi
    sleep 0.5
  done
  echo "no window titled '$2' after $1 s" >&2
  return 1
}
# Clicks at a point of the Quarn window (its layout at the default 1210 x 840).
click() {
  xdotool mousemove --window "$quarn" "$1" "$2"
  sleep 0.3
  xdotool click 1
}

# Waits for the shell's dialog whose title matches $1 and answers it with the Windows
# form of the Linux path $2, typed into its name field (which has the focus), then Enter.
answer_dialog() {
  local dialog
  dialog=$(window 60 "^$1\$")
  echo "the shell's dialog \"$(xdotool getwindowname "$dialog")\" is open"
  xdotool windowfocus "$dialog" 2>/dev/null || true
  sleep 1
  # The save dialog offers a name already: what is typed replaces it (Wine's name field
  # takes no Ctrl+A, so the text is selected from its end).
  xdotool key End shift+Home
  xdotool type --delay 20 "Z:${2//\//\\}"
  xdotool key Return
  sleep 3
}

wine "$exe" </dev/null >/dev/null 2>&1 &
pids+=($!)
quarn=$(window 60 '^Quarn — Unpack')
sleep 2
click 1119 124  # Open archive
answer_dialog Open "$work/sample.zip"
click 1153 247  # the destination's "..."
answer_dialog "Select Folder" "$destination"
# The top of the archive: META-INF (a folder, first), notes.txt, tmp.class; 28 px rows.
click 200 524   # the row of tmp.class: the button now reads "Extract 1 selected"
click 1028 710  # Extract 1 selected
deadline=$((SECONDS + 30))
expected=tmp.class
until [ -d "$destination" ] &&
  [ "$(cd "$destination" && find . -type f | sed 's|^\./||' | sort)" = "$expected" ]; do
  [ $SECONDS -lt $deadline ] || { echo "the extraction did not finish" >&2; exit 1; }
  sleep 0.5
done
sleep 1
while IFS= read -r name; do
  cmp <(unzip -p "$work/sample.zip" "$name") "$destination/$name"
done <<<"$expected"
echo "extracted the one picked row through the window, equal to unzip's"
click 798 700  # Open folder, on the job card
window 30 '^chosen$' >/dev/null
echo "the shell opened the destination folder"
pkill -f "explorer.exe .*chosen" 2>/dev/null || true
sleep 2
xdotool windowraise "$quarn" 2>/dev/null || true

# A double-click on notes.txt: extracted into a private folder and handed to the shell.
xdotool mousemove --window "$quarn" 200 496
sleep 0.3
xdotool click --repeat 2 --delay 200 1
notepad=$(window 60 'Notepad')
echo "the shell opened the member: \"$(xdotool getwindowname "$notepad")\""
opened=$(new_private_folders)
[ -n "$opened" ] && [ "$(wc -l <<<"$opened")" -eq 1 ] && [ -f "$opened/notes.txt" ] ||
  { echo "no one private folder holding notes.txt in $temp: '$opened'" >&2; exit 1; }
cmp <(unzip -p "$work/sample.zip" notes.txt) "$opened/notes.txt"
echo "it was opened from the private folder $(basename "$opened")"
xdotool windowkill "$notepad" 2>/dev/null || true
sleep 2
xdotool windowraise "$quarn" 2>/dev/null || true

# The row's menu, opened on notes.txt: "Copy path" (its third item, below and right of
# the pointer) puts the member's path on the clipboard.
xdotool mousemove --window "$quarn" 200 496
sleep 0.3
xdotool click 3
sleep 1
click 254 555   # Copy path
deadline=$((SECONDS + 20))
until [ "$(xclip -selection clipboard -o 2>/dev/null)" = notes.txt ]; do
  [ $SECONDS -lt $deadline ] ||
    { echo "the clipboard holds '$(xclip -selection clipboard -o 2>&1)'" >&2; exit 1; }
  sleep 0.5
done
echo "Copy path put \"notes.txt\" on the clipboard"

mkdir -p "$work/sources/folder/inner"
printf 'one file\n' >"$work/sources/single.txt"
head -c 300000 /dev/urandom >"$work/sources/folder/inner/noise.bin"
printf 'in the folder\n' >"$work/sources/folder/note.txt"
printf 'dropped on the window\n' >"$work/sources/dropped.txt"
click 421 33    # Create archive
click 66 191    # Add files
answer_dialog Open "$work/sources/single.txt"
click 159 191   # Add folder
answer_dialog "Select Folder" "$work/sources/folder"
"$xdnd_drop" "$quarn" 600 400 "$work/sources/dropped.txt"
sleep 1
echo "a file was dropped on the window"
# The finished extraction's card, shown on every page, lifts the output row to y = 597.
click 1002 597  # Browse, for the new ZIP
answer_dialog "Save( As)?" "$work/made"  # Wine titles it "Save"
click 1107 597  # Create ZIP
deadline=$((SECONDS + 30))
until [ -f "$work/made.zip" ] && unzip -tq "$work/made.zip" >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] ||
    { echo "no complete made.zip was created" >&2; ls -la "$work" >&2; exit 1; }
  sleep 0.5
done
made=$(unzip -Z1 "$work/made.zip" | sort | tr '\n' ' ')
[ "$made" = "dropped.txt folder/ folder/inner/ folder/inner/noise.bin folder/note.txt single.txt " ] ||
  { echo "made.zip holds: $made" >&2; exit 1; }
cmp <(unzip -p "$work/made.zip" single.txt) "$work/sources/single.txt"
cmp <(unzip -p "$work/made.zip" folder/inner/noise.bin) "$work/sources/folder/inner/noise.bin"
cmp <(unzip -p "$work/made.zip" folder/note.txt) "$work/sources/folder/note.txt"
cmp <(unzip -p "$work/made.zip" dropped.txt) "$work/sources/dropped.txt"
echo "created through the window: made.zip, named in the save dialog, holds the picked" \
  "file and folder and the dropped file as unzip reads them"

# Alt+F4 closes the window (no job runs), and its private temporary folder goes with it.
[ "$(new_private_folders)" = "$opened" ] ||
  { echo "the private folder went while the window was open" >&2; exit 1; }
click 600 811   # the footer: the window has the keyboard
xdotool key alt+F4
deadline=$((SECONDS + 30))
while kill -0 "${pids[0]}" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "the window did not close on Alt+F4" >&2; exit 1; }
  sleep 0.5
done
left=$(new_private_folders)
[ -z "$left" ] || { echo "the window left its temporary folder: $left" >&2; exit 1; }
echo "closed with Alt+F4; the private temporary folder went with the window"
