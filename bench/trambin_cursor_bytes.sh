#!/usr/bin/env bash
# Bytes TRAMBIN writes to the terminal for one cursor step through a listing of deleted entries
# (target: under 300), measured on the real binary in tmux: everything the program sends is piped
# to a file, and the growth of that file per Down key is the figure.
# Usage: bench/trambin_cursor_bytes.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
trambin="$build/trambin/trambin"
[ -x "$trambin" ] || { echo "build $trambin first" >&2; exit 1; }
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
PATH="$PATH:/usr/sbin:/sbin"

work="$(mktemp -d)"
server="trambin-bytes-$$"
trap 'tmux -L "$server" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# A floppy whose root holds 30 deleted files: a listing longer than one page.
mkfs.fat -C -F 12 "$work/a.img" 1440 >/dev/null
for i in $(seq -w 1 30); do
  head -c 700 /dev/urandom >"$work/f$i"
  mcopy -i "$work/a.img" "$work/f$i" "::/F$i.DAT"
done
for i in $(seq -w 1 30); do mdel -i "$work/a.img" "::/F$i.DAT"; done

tmux -L "$server" -f /dev/null new-session -d -x 80 -y 25 -e TERM=tmux-256color \
  "$trambin --quiet --drive A=$work/a.img; sleep 30"
tmux -L "$server" set -g escape-time 10
tmux -L "$server" pipe-pane -o "cat >>$work/out"
for _ in $(seq 100); do
  tmux -L "$server" capture-pane -p | grep -q '?30.DAT' && break
  sleep 0.1
done

size() { stat -c %s "$work/out"; }
settle() {  # waits until the output has not grown for 0.3 s
  local last=-1 now
  while now=$(size); [ "$now" != "$last" ]; do last=$now; sleep 0.3; done
}
settle
steps=15
before=$(size)
for _ in $(seq "$steps"); do
  tmux -L "$server" send-keys Down
  sleep 0.15
done
settle
after=$(size)
per_step=$(( (after - before) / steps ))
echo "cursor step through the listing: $per_step bytes per Down key ($steps steps, target under 300)"
tmux -L "$server" send-keys Escape
