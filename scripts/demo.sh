#!/usr/bin/env bash
# Installs what is missing, builds, makes the demo disks when they do not exist yet and starts
# TRAMBIN on them: A: is a FAT12 floppy image, C: the FAT16 partition of a disk image, D: a FAT32
# camera card, R: the folder demo/recovered, where F7 puts recovered blocks.
# Extra arguments go to trambin (for example --mono or --current A:\).
# BUILD_DIR and DEMO_DIR name other folders for the build and the disks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${BUILD_DIR:-build}"
demo="${DEMO_DIR:-demo}"
# The first build takes a while: its progress shows, so the terminal is never blank.
echo "Building TRAMBIN in $build/ ..."
[ -e "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target trambin
scripts/make_demo_disks.sh "$demo"
mkdir -p "$demo/recovered"
exec "$build/trambin/trambin" --drive A="$demo/floppy.img" --drive C="$demo/hd.img" \
  --drive D="$demo/card.img" --drive R="$demo/recovered" "$@"
