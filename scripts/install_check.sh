#!/usr/bin/env bash
# Installs the suite into a temporary prefix and checks the installed programs: versions, manual
# pages, the copyright file, the English catalogue found under the prefix, and one BRIXEL save whose
# backup file must equal FAT copy 1 byte for byte.
set -euo pipefail
build="${1:-build}"
prefix="$(mktemp -d)"
work="$(mktemp -d)"
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for prog in brixel trambin meldon; do
  "$prefix/bin/$prog" --version
  test -f "$prefix/share/man/man1/$prog.1.gz"
  man -l "$prefix/share/man/man1/$prog.1.gz" >/dev/null 2>&1 || true
done
test -f "$prefix/share/doc/fatrescue/copyright"
test -f "$prefix/share/locale/en/LC_MESSAGES/fatrescue.mo"

export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
mkfs.fat -C "$work/floppy.img" 1440 >/dev/null
echo "hello" > "$work/hello.txt"
mcopy -i "$work/floppy.img" "$work/hello.txt" ::HELLO.TXT
# FAT copy 1 of a 1.44 MB floppy before the save (the backup file itself then takes clusters).
dd if="$work/floppy.img" of="$work/fat1.bin" bs=512 skip=1 count=9 status=none
saved="$(LANGUAGE=de "$prefix/bin/brixel" --quiet --drive "A=$work/floppy.img" A)"
grep -q "in die Datei A:" <<<"$saved"
# English from the installed catalogue, in a C locale and in one that is not installed.
english="$(LC_ALL=C "$prefix/bin/brixel" --lang en --quiet || true)"
grep -q "No drives given!" <<<"$english"
english="$(LANGUAGE= LC_ALL=en_US.UTF-8 "$prefix/bin/brixel" --quiet || true)"
grep -q "No drives given!" <<<"$english"
mcopy -n -i "$work/floppy.img" ::TRAMBINA.FAT "$work/saved.fat"
cmp "$work/saved.fat" "$work/fat1.bin"
fsck.fat -n "$work/floppy.img" >/dev/null
echo "install check passed"
