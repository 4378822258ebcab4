#!/usr/bin/env bash
# Makes the sample files of the content checks' tests with the tools Debian ships (imagemagick,
# libjpeg-turbo-progs, zip, ghostscript, qpdf); run from anywhere, writes into samples/ beside
# this script. The files are committed: the tests read them and do not need the tools.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/samples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
export SOURCE_DATE_EPOCH=1798675200

# Noise keeps the pictures from compressing to a cluster or two.
convert -size 240x180 -seed 7 plasma:fractal -attenuate 0.4 +noise Gaussian "$work/picture.ppm"
convert "$work/picture.ppm" -quality 90 -strip "$out/photo.jpg"
jpegtran -restart 6B -outfile "$out/restart.jpg" "$out/photo.jpg"
convert "$work/picture.ppm" -quality 85 -strip -interlace JPEG "$out/progressive.jpg"
convert "$work/picture.ppm" -resize 80x60 -strip -define png:exclude-chunks=date,time "$out/picture.png"

# A text in UTF-8 with umlauts, and the same in CP-1252.
for i in $(seq 1 120); do
  echo "Zeile $i: Größe, Übersicht, Maßstab und Änderung der Datei — ein Beispiel für Text."
done >"$out/umlaut-utf8.txt"
iconv -f UTF-8 -t CP1252 "$out/umlaut-utf8.txt" >"$out/umlaut-cp1252.txt"

# An archive of several members (deflated and stored), and one laid out as an office document.
mkdir -p "$work/tree/docs"
cp "$out/umlaut-utf8.txt" "$work/tree/docs/readme.txt"
seq 1 3000 >"$work/tree/numbers.txt"
cp "$out/photo.jpg" "$work/tree/photo.jpg"
(cd "$work/tree" && zip -q -X -0 "$out/archive.zip" photo.jpg && zip -q -X -9 "$out/archive.zip" docs/readme.txt numbers.txt)
# Written from a pipe: ZIP64 end records before the end record, sizes after the data.
rm -f "$out/streamed.zip"; zip -q -X -0 "$out/streamed.zip" - <"$out/photo.jpg"
mkdir -p "$work/odt/META-INF"
printf 'application/vnd.oasis.opendocument.text' >"$work/odt/mimetype"
{ echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
  echo ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>'
  sed 's/.*/<text:p>&<\/text:p>/' "$out/umlaut-utf8.txt"
  echo '</office:text></office:body></office:document-content>'; } >"$work/odt/content.xml"
{ echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">'
  echo ' <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
  echo ' <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
  echo '</manifest:manifest>'; } >"$work/odt/META-INF/manifest.xml"
cp "$out/picture.png" "$work/odt/thumbnail.png"
(cd "$work/odt" && zip -q -X -0 "$out/document.odt" mimetype && zip -q -X -9 -r "$out/document.odt" content.xml META-INF thumbnail.png)

# A PDF as ghostscript writes it from a page of text, and one qpdf rewrote with a
# cross-reference stream.
{ echo '%!PS'; echo '/Helvetica findfont 11 scalefont setfont'
  for page in 1 2 3; do
    for i in $(seq 1 60); do echo "40 $((800 - i * 12)) moveto (Seite $page, Zeile $i: ein Beispiel fuer Text.) show"; done
    echo 'showpage'
  done; } >"$work/page.ps"
ps2pdf -dCompressPages=false "$work/page.ps" "$out/page.pdf"
qpdf --static-id --object-streams=generate "$out/page.pdf" "$out/xrefstream.pdf"
ls -l "$out"
