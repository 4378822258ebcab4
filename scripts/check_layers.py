#!/usr/bin/env python3
"""The rooms of the code and which rooms each may include; fails on any other include.

usage: check_layers.py [ROOT]   (default: the source tree this script lies in)

A room is a top folder of the product code; an include names its room by its first folder
("storage/drives.h"). The programs (and the toolkit's gallery, a program of its own) may include
every room. tests/, bench/ and fuzz/ are not rooms and are not checked. Each room's README says
what it stands for.
"""

import pathlib
import re
import sys

# Lowest first. A room may include itself and the rooms listed for it, nothing else; a new room
# (a new top folder with code) must be added here before the check passes.
ALLOWED = {
    "platform": [],
    "terminal": ["platform"],
    "language": ["platform"],
    "journal": ["platform"],
    "storage": ["journal", "platform"],
    "system": ["storage", "journal", "terminal", "language", "platform"],
    "claims": ["platform"],
    "disk": ["claims", "storage", "journal", "platform"],
    "textscreen": ["terminal", "language", "platform"],
    "programhost": ["textscreen", "system", "storage", "journal", "terminal", "language", "platform"],
}
PROGRAMS = ["brixel", "trambin", "meldon", "textscreen/gallery"]
NOT_PRODUCT = {"tests", "bench", "fuzz", "build", "scripts", "doc", "man", "package", "po"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.MULTILINE)
SOURCE = {".h", ".cpp"}


def room_of(relative):
    text = relative.as_posix()
    for program in PROGRAMS:
        if text.startswith(program + "/"):
            return None  # a program: may include every room
    return relative.parts[0]


def check(root):
    """Every fault as "file: what", in file order; empty when the includes keep to the rooms."""
    root = pathlib.Path(root)
    faults = []
    for path in sorted(p for p in root.rglob("*") if p.suffix in SOURCE and p.is_file()):
        relative = path.relative_to(root)
        if len(relative.parts) < 2 or relative.parts[0] in NOT_PRODUCT or relative.parts[0].startswith("build"):
            continue
        room = room_of(relative)
        if room is None:
            continue
        if room not in ALLOWED:
            faults.append(f"{relative}: folder {room}/ is no room of scripts/check_layers.py")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if included == room or included not in ALLOWED and included not in PROGRAMS:
                continue
            if included not in ALLOWED[room]:
                faults.append(f"{relative}: includes {included}/, which {room}/ may not use")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the rooms' order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
