#!/usr/bin/env bash
# TRAMBIN's copy-out, listing and mount on a 2 GB FAT32 volume with 10,000 deleted files, each
# beside its yardstick in the same run:
#   --recover-to         against cp -r of the same files from a loop-mounted copy (dd of the
#                        same bytes where no loop device can be had)   target: within 1.5x
#   --list               against fls -r -d (The Sleuth Kit)            target: a tenth or less
#   --mount, cp -a       peak memory (VmHWM)                           target: 64 MB + the FAT
# Usage: bench/recovery_copy_out.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
trambin="$build/trambin/trambin"
[ -x "$trambin" ] || { echo "build $trambin first" >&2; exit 1; }
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
PATH="$PATH:/usr/sbin:/sbin"

work="$(mktemp -d)"
loop=""
cleanup() {
  if mountpoint -q "$work/mnt" 2>/dev/null; then fusermount3 -u "$work/mnt" 2>/dev/null || umount "$work/mnt" || true; fi
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# 10,000 files of 4 to 124 KB in 100 folders, about 640 MB, written by mtools.
python3 - "$work/files" <<'PY'
import os, random, sys
random.seed(24)
root = sys.argv[1]
for d in range(100):
    os.makedirs(f"{root}/D{d:03}")
    for f in range(100):
        with open(f"{root}/D{d:03}/F{f:04}.BIN", "wb") as out:
            out.write(random.randbytes(random.randrange(4096, 126976)))
PY
truncate -s 2G "$work/vol.img"
mkfs.fat -F 32 -s 8 "$work/vol.img" >/dev/null
mcopy -s -i "$work/vol.img" "$work/files"/* ::/
cp --sparse=always "$work/vol.img" "$work/live.img"
for d in $(seq -f '%03g' 0 99); do mdel -i "$work/vol.img" "::/D$d/*"; done
rm -rf "$work/files"
cat "$work/vol.img" "$work/live.img" >/dev/null  # both warm in the page cache

t0=$(seconds)
"$trambin" --drive C="$work/vol.img" --recover-to "$work/out" >"$work/summary"
t1=$(seconds)
recovered=$(head -1 "$work/summary")
mkdir -p "$work/mnt"
recoveredBytes=$(echo "$recovered" | sed -n 's/.*files, \([0-9]*\) bytes.*/\1/p')
if loop=$(losetup -f --show -r "$work/live.img" 2>/dev/null) && mount -o ro "$loop" "$work/mnt" 2>/dev/null; then
  t2=$(seconds); cp -r "$work/mnt"/. "$work/copy"; t3=$(seconds)
  yardstick="cp -r from a loop mount"
  umount "$work/mnt"
else
  # No loop mount (no loop device, or no vfat in the kernel): cp -r of the very files from a
  # folder of the page cache, which is faster than from any mount, and dd of the same bytes.
  t2=$(seconds); cp -r "$work/out" "$work/copy"; t3=$(seconds)
  yardstick="cp -r of the same files from a host folder (no loop mount here)"
  t4=$(seconds)
  dd if="$work/live.img" of="$work/dd.bin" bs=1M count=$(( (recoveredBytes + 1048575) / 1048576 )) status=none
  t5=$(seconds)
  echo "dd of the same bytes into a file: $(elapsed "$t4" "$t5") s"
  rm -f "$work/dd.bin"
fi
rm -rf "$work/copy" "$work/out"
copyOut=$(elapsed "$t0" "$t1"); reference=$(elapsed "$t2" "$t3")
echo "recover-to: $copyOut s ($recovered)"
echo "$yardstick: $reference s"
echo "ratio: $(ratio "$copyOut" "$reference") (target: 1.5 or less)"

t0=$(seconds); "$trambin" --drive C="$work/vol.img" --list >"$work/list"; t1=$(seconds)
t2=$(seconds); fls -r -d "$work/vol.img" >"$work/fls"; t3=$(seconds)
list=$(elapsed "$t0" "$t1"); fls=$(elapsed "$t2" "$t3")
echo "--list: $list s, $(wc -l <"$work/list") entries; fls -r -d: $fls s, $(wc -l <"$work/fls") entries"
echo "list / fls: $(ratio "$list" "$fls") (target: 0.1 or less)"

"$trambin" --drive C="$work/vol.img" --mount "$work/mnt" 2>/dev/null &
mounter=$!
for _ in $(seq 100); do [ -e "$work/mnt/.trambin-ratings" ] && break; sleep 0.1; done
cp -a "$work/mnt"/. "$work/copy"
peak=$(awk '/VmHWM/ {print $2}' "/proc/$mounter/status")
fusermount3 -u "$work/mnt"
wait "$mounter"
fat=$(( $(python3 -c "import struct,sys; b=open(sys.argv[1],'rb').read(64); print(struct.unpack_from('<I', b, 36)[0] * 512)" "$work/vol.img") / 1024 ))
echo "--mount under cp -a: peak $((peak / 1024)) MB; FAT $((fat / 1024)) MB; target $((64 + fat / 1024)) MB"
