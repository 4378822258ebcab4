#!/usr/bin/env python3
"""The include check of the rooms: passes on the tree, and fails on a copy of it with one
include planted against the rooms' order (the tree itself is never changed)."""

import pathlib
import shutil
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import check_layers  # noqa: E402

# (file the include is planted in, the include, the fault the check must name, or None: allowed)
PLANTED = [
    ("storage/drives.h", "terminal/terminal.h", "storage/drives.h: includes terminal/"),
    ("journal/journal.cpp", "storage/drives.h", "journal/journal.cpp: includes storage/"),
    ("textscreen/banner.cpp", "storage/file_services.h", "textscreen/banner.cpp: includes storage/"),
    ("disk/drive.cpp", "terminal/keyboard.h", "disk/drive.cpp: includes terminal/"),
    ("claims/claims.cpp", "disk/disk_access.h", "claims/claims.cpp: includes disk/"),
    ("programhost/program_host.cpp", "trambin/trambin.h", "programhost/program_host.cpp: includes trambin/"),
    ("platform/cp437.cpp", "language/messages.h", "platform/cp437.cpp: includes language/"),
    ("newroom/thing.cpp", "platform/cp437.h", "newroom/thing.cpp: folder newroom/ is no room"),
    # Downward and into the programs' own folders is allowed.
    ("system/process.cpp", "storage/drives.h", None),
    ("trambin/trambin.cpp", "storage/drives.h", None),
    ("textscreen/gallery/main.cpp", "system/process.h", None),
]


def copy_of_tree(target):
    for path in ROOT.rglob("*"):
        relative = path.relative_to(ROOT)
        if path.suffix in {".h", ".cpp"} and path.is_file() and relative.parts[0] not in {"tests", "bench", "fuzz"} \
                and not relative.parts[0].startswith("build"):
            (target / relative).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target / relative)


def main():
    failures = []
    faults = check_layers.check(ROOT)
    if faults:
        failures.append(f"the tree itself: {faults}")
    with tempfile.TemporaryDirectory() as temporary:
        base = pathlib.Path(temporary) / "base"
        copy_of_tree(base)
        for index, (file, include, expected) in enumerate(PLANTED):
            tree = pathlib.Path(temporary) / str(index)
            shutil.copytree(base, tree)
            planted = tree / file
            planted.parent.mkdir(parents=True, exist_ok=True)
            before = planted.read_text() if planted.exists() else ""
            planted.write_text(before + f'\n#include "{include}"\n')
            faults = check_layers.check(tree)
            if expected is None and faults:
                failures.append(f"{file} including {include} is allowed, yet: {faults}")
            if expected is not None and not any(f.startswith(expected) for f in faults):
                failures.append(f"{file} including {include}: expected '{expected}...', got {faults}")
            shutil.rmtree(tree)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
