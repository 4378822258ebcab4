#!/usr/bin/env bash
# Makes the demo disks under demo/ when they do not exist yet: a FAT12 floppy (floppy.img, drive
# A:), a whole-disk image with one FAT16 partition (hd.img, drive C:) and a FAT32 camera card
# (card.img, drive D:). The first two hold live files, subdirectories, deleted files that can be
# restored, a deleted file whose clusters were taken by a later file, and a deleted directory;
# the card holds photos, some deleted, and a deleted file with a long name. Every date on them is 17.02.1993 10.30 and the volume
# serial numbers are fixed, so the disks and TRAMBIN's screen of them come out the same each time.
set -euo pipefail
cd "$(dirname "$0")/.."
demo="${1:-demo}"
mkdir -p "$demo"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
export TZ=UTC SOURCE_DATE_EPOCH=729945000  # 1993-02-17 10:30 UTC, for mtools and mkfs.fat
PATH="$PATH:/usr/sbin:/sbin"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A text file of about `size` bytes whose lines name it, so a restored file is easy to recognise.
text_file() {
  local name="$1" size="$2" out="$work/$1" n=1
  : >"$out"
  while [ "$(stat -c %s "$out")" -lt "$size" ]; do
    printf '%s, Zeile %04d: Der Inhalt dieser Datei ist noch vorhanden.\r\n' "$name" "$n" >>"$out"
    n=$((n + 1))
  done
  echo "$out"
}

put() {  # put IMAGE@@OFFSET NAME SIZE DOSPATH
  mcopy -o -i "$1" "$(text_file "$2" "$3")" "::$4"
}

fill_volume() {  # fill_volume IMAGE@@OFFSET
  local img="$1"
  # Written first, deleted later: its clusters are taken by AKTUELL.TXT in another directory.
  put "$img" ALTDATEN.TXT 6000 /ALTDATEN.TXT
  put "$img" LIESMICH.TXT 1500 /LIESMICH.TXT
  mmd -i "$img" ::/BRIEFE ::/PROGRAMM
  put "$img" ANGEBOT.DOC 2500 /BRIEFE/ANGEBOT.DOC
  put "$img" RECHNUNG.TXT 4000 /BRIEFE/RECHNUNG.TXT
  put "$img" BRIEF.DOC 3000 /BRIEFE/BRIEF.DOC
  put "$img" MAHNUNG.TXT 1200 /BRIEFE/MAHNUNG.TXT
  put "$img" START.BAT 200 /PROGRAMM/START.BAT
  mmd -i "$img" ::/FOTOS
  put "$img" URLAUB.TXT 2200 /FOTOS/URLAUB.TXT
  put "$img" NOTIZEN.TXT 2600 /NOTIZEN.TXT
  # Deleted and still restorable.
  mdel -i "$img" ::/BRIEFE/BRIEF.DOC ::/BRIEFE/MAHNUNG.TXT ::/NOTIZEN.TXT
  # A deleted directory (its file first, as DOS would).
  mdel -i "$img" ::/FOTOS/URLAUB.TXT
  mrd -i "$img" ::/FOTOS
  # Deleted, then overwritten: the free clusters are given to a new file elsewhere.
  mdel -i "$img" ::/ALTDATEN.TXT
  put "$img" AKTUELL.TXT 6000 /PROGRAMM/AKTUELL.TXT
}

if [ ! -e "$demo/floppy.img" ]; then
  mkfs.fat -C -F 12 -n DEMO-A --invariant -i 19930217 "$work/floppy.img" 1440 >/dev/null
  fill_volume "$work/floppy.img"
  mv "$work/floppy.img" "$demo/floppy.img"
  echo "made $demo/floppy.img (drive A:)"
fi

if [ ! -e "$demo/hd.img" ]; then
  # 32 MiB disk, one FAT16 partition from sector 2048.
  truncate -s 32M "$work/hd.img"
  sectors=$(( 32 * 2048 - 2048 ))
  # The partition table: one entry (type 06h, LBA start 2048), then the 55h AAh signature.
  le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
  printf "\\x00\\xfe\\xff\\xff\\x06\\xfe\\xff\\xff$(le32 2048)$(le32 $sectors)" |
    dd of="$work/hd.img" bs=1 seek=446 conv=notrunc status=none
  printf '\x55\xaa' | dd of="$work/hd.img" bs=1 seek=510 conv=notrunc status=none
  mkfs.fat -F 16 -n DEMO-C --invariant -i 19930218 --offset 2048 -h 2048 "$work/hd.img" $((sectors / 2)) >/dev/null
  fill_volume "$work/hd.img@@1048576"
  mv "$work/hd.img" "$demo/hd.img"
  echo "made $demo/hd.img (drive C:, FAT16 partition 1)"
fi

if [ ! -e "$demo/card.img" ]; then
  # 64 MiB, FAT32 with 512-byte clusters (FAT32 needs 65,525 clusters or more).
  mkfs.fat -C -F 32 -s 1 -n KAMERA --invariant -i 19930219 "$work/card.img" 65536 >/dev/null
  img="$work/card.img"
  mmd -i "$img" ::/DCIM ::/DCIM/100KAMRA
  for n in 1 2 3 4 5 6; do put "$img" "IMG_000$n.JPG" $((20000 + n * 3000)) "/DCIM/100KAMRA/IMG_000$n.JPG"; done
  (unset MTOOLS_NO_VFAT; mcopy -i "$img" "$(text_file Einkaufsliste 1800)" "::/Einkaufsliste Weihnachten.txt")
  mdel -i "$img" ::/DCIM/100KAMRA/IMG_0002.JPG ::/DCIM/100KAMRA/IMG_0005.JPG
  (unset MTOOLS_NO_VFAT; mdel -i "$img" "::/Einkaufsliste Weihnachten.txt")
  mv "$work/card.img" "$demo/card.img"
  echo "made $demo/card.img (drive D:, FAT32)"
fi
