#!/usr/bin/env python3
"""The texts of the programs and their catalogues.

Every text the programs show is written in the source as "German text"_msg. This script finds
them all and holds each catalogue po/LL.po against them:

  scripts/texts.py               lists every text without a translation in a catalogue, and
                                 every translation that does not fit its German text's field;
                                 exit status 1 when there is one
  scripts/texts.py --pot FILE    writes the template of all texts (for msgmerge or a new
                                 language: msginit -i FILE -l LL -o po/LL.po)

A translation fits when, in code page 437, it is no wider than its German text (the lookup pads
it with blanks to that width), keeps its %1 ... %9 and the x runs of number fields at their
columns, keeps "A-Z" where the German text has it, and holds only characters of code page 437. A text
with blanks at both ends (it covers what stood on its row before) and a frame line (═) keep the
German text's width exactly.
Texts written as "..."_cp with words in them (two small letters in a row), and any other literal
with German in it, in the programs' folders are reported too: such a text would never be
translated.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_FOLDERS = ["brixel", "trambin", "meldon", "programhost", "textscreen", "system", "language", "terminal",
                  "storage", "journal", "platform"]
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"(_msg|_cp)?')
# German in a text that bypasses the lookup: an umlaut or one of the commonest German words.
GERMAN = re.compile(r"[äöüßÄÖÜ]|\b(der|die|das|und|nicht|ist|wird|ein|eine|kein|keine|nur|mit|von|"
                    r"Datei|Laufwerk|Verzeichnis|Fehler|Taste)\b")
ESCAPES = {'"': '"', "\\": "\\", "n": "\n", "t": "\t", "'": "'"}


def unescape(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), text)


def source_texts():
    """{German text: [where, ...]} of every _msg literal, and the _cp literals holding words."""
    texts, raw = {}, []
    for folder in SOURCE_FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or "gallery" in path.parts:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if line.lstrip().startswith(("//", "#include", "#error")):
                    continue
                for match in LITERAL.finditer(line):
                    text = unescape(match.group(1))
                    if not text:
                        continue
                    where = f"{path.relative_to(ROOT)}:{number}"
                    if match.group(2) == "_msg":
                        texts.setdefault(text, []).append(where)
                    elif match.group(2) == "_cp" and re.search(r"[a-zäöüß]{2}", text) \
                            or GERMAN.search(text):
                        raw.append((where, text))
    return texts, raw


def po_string(lines, i):
    """The C string starting on lines[i] after its keyword, and the index after it."""
    parts = [lines[i].split(" ", 1)[1]]
    i += 1
    while i < len(lines) and lines[i].startswith('"'):
        parts.append(lines[i])
        i += 1
    return "".join(unescape(p.strip()[1:-1]) for p in parts), i


def read_po(path):
    """{msgid: msgstr} of a catalogue; fuzzy entries count as untranslated."""
    entries = {}
    lines = path.read_text(encoding="utf-8").splitlines()
    i, fuzzy, msgid = 0, False, None
    while i < len(lines):
        line = lines[i]
        if line.startswith("#,") and "fuzzy" in line:
            fuzzy = True
        if line.startswith("msgid "):
            msgid, i = po_string(lines, i)
            continue
        if line.startswith("msgstr ") and msgid is not None:
            msgstr, i = po_string(lines, i)
            if msgid and not fuzzy:
                entries[msgid] = msgstr
            msgid, fuzzy = None, False
            continue
        i += 1
    return entries


def cp437_width(text):
    return len(text.encode("cp437"))


def x_runs(text):
    return [(m.start(), m.end()) for m in re.finditer(r"x{4,}", text)]


def faults(german, text):
    """Why a translation does not fit its German text (an empty list when it does)."""
    try:
        width = cp437_width(text)
    except UnicodeEncodeError as error:
        return [f"{text[error.start]!r} has no code in code page 437"]
    found = []
    if width > cp437_width(german):
        found.append(f"{width} columns, the German text has {cp437_width(german)}")
    if sorted(re.findall(r"%[1-9]", text)) != sorted(re.findall(r"%[1-9]", german)):
        found.append("not the same %1 ... %9 as the German text")
    if x_runs(german) and x_runs(text) != x_runs(german):
        found.append("the x fields of the numbers are not at the German text's columns")
    if (german[:1] == " " and german[-1:] == " " or "═" in german) and width != cp437_width(german):
        found.append("a text padded with blanks or a frame line keeps the German text's width")
    if "A-Z" in german and "A-Z" not in text:
        found.append('"A-Z" is missing (the live-entry marker replaces it)')
    return found


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_pot(path, texts):
    out = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for german, places in texts.items():
        out.append(f"#. {cp437_width(german)} columns")
        out += [f"#: {where}" for where in places]
        out += [f"msgid {quote(german)}", 'msgstr ""', ""]
    pathlib.Path(path).write_text("\n".join(out), encoding="utf-8")


def main(args):
    texts, raw = source_texts()
    if args[:1] == ["--pot"] and len(args) == 2:
        write_pot(args[1], texts)
        return 0
    if args:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = [f"{where}: {text!r} is shown without the lookup (write it as \"...\"_msg)"
                for where, text in raw]
    for catalogue in sorted((ROOT / "po").glob("*.po")):
        entries = read_po(catalogue)
        name = catalogue.relative_to(ROOT)
        for german, places in texts.items():
            if not entries.get(german):
                problems.append(f"{name}: no translation of {german!r} ({places[0]})")
            else:
                problems += [f"{name}: {entries[german]!r}: {fault}"
                             for fault in faults(german, entries[german])]
        for german in entries.keys() - texts.keys():
            problems.append(f"{name}: {german!r} is no longer a text of the programs")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
