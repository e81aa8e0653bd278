#!/usr/bin/python3
"""Writes quarlin/_constants.py from the C headers: the statuses of
status.def and the automatic index, compatibility rule and version of
quarlin.h, so that the binding cannot drift from the library.

Run by setup.py's build and by the CMake build:
    generate_constants.py INCLUDE_DIR OUTPUT
where INCLUDE_DIR holds quarlin/status.def and quarlin/quarlin.h.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

# A text is string literals and QUARLIN_STRING(MACRO), side by side.
_LITERAL = r'"(?:[^"\\\n]|\\["\\])*"'
_PIECE = re.compile(rf"({_LITERAL})|QUARLIN_STRING\((\w+)\)")
_ENTRY = re.compile(
    rf"QUARLIN_STATUS\(\s*(\w+)\s*,\s*(0[xX][0-9A-Fa-f]+|\d+)\s*,\s*((?:{_LITERAL}|QUARLIN_STRING\(\w+\)|\s)+)\)"
)
_DEFINES = {
    "AUTO_DEVICE_INDEX": "QUARLIN_AUTO_DEVICE_INDEX",
    "MAX_DEVICE_INDEX": "QUARLIN_MAX_DEVICE_INDEX",
    "PRODUCT_ID_MASK": "QUARLIN_PRODUCT_ID_MASK",
    "PRODUCT_ID_MATCH": "QUARLIN_PRODUCT_ID_MATCH",
    "HEADER_VERSION_MAJOR": "QUARLIN_VERSION_MAJOR",
    "HEADER_VERSION_MINOR": "QUARLIN_VERSION_MINOR",
    "HEADER_VERSION_PATCH": "QUARLIN_VERSION_PATCH",
    "HEADER_VERSION_TWEAK": "QUARLIN_VERSION_TWEAK",
}


class GenerateError(Exception):
    pass


def _code(text: str) -> str:
    """The text without comments and preprocessor lines."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))


def _text(pieces: str, macros: dict[str, int]) -> str:
    """The string the C compiler makes of literals and QUARLIN_STRING(MACRO)."""
    text = ""
    for match in _PIECE.finditer(pieces):
        literal, macro = match.group(1), match.group(2)
        if literal is not None:
            text += literal[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        elif macro in macros:
            text += str(macros[macro])
        else:
            raise GenerateError(f"QUARLIN_STRING({macro}): {macro} is no integer #define of quarlin.h")
    return text


def parse_statuses(path: Path, macros: dict[str, int]) -> list[tuple[str, int, str]]:
    code = _code(path.read_text(encoding="utf-8"))
    entries = []
    for match in _ENTRY.finditer(code):
        name, number = match.group(1), int(match.group(2), 0)
        entries.append((name, number, _text(match.group(3), macros)))
    # Every entry must have been understood, or a status would go missing.
    if len(entries) != code.count("QUARLIN_STATUS("):
        raise GenerateError(f"{path}: {code.count('QUARLIN_STATUS(')} QUARLIN_STATUS entries, "
                            f"but only {len(entries)} of the form QUARLIN_STATUS(NAME, NUMBER, \"TEXT\")")
    if not entries:
        raise GenerateError(f"{path}: no QUARLIN_STATUS entries")
    if len({e[0] for e in entries}) != len(entries) or len({e[1] for e in entries}) != len(entries):
        raise GenerateError(f"{path}: a status name or number is given twice")
    return entries


_INTEGER_DEFINE = re.compile(r"^#define (QUARLIN_\w+)\s+\(?(-?(?:0[xX][0-9A-Fa-f]+|\d+))[uU]?\)?\s*$", re.M)


def parse_macros(path: Path) -> dict[str, int]:
    """Every integer #define of the header, by its C name."""
    return {m.group(1): int(m.group(2), 0) for m in _INTEGER_DEFINE.finditer(path.read_text(encoding="utf-8"))}


def parse_defines(path: Path, macros: dict[str, int]) -> dict[str, int]:
    values = {}
    for python_name, macro in _DEFINES.items():
        if macro not in macros:
            raise GenerateError(f"{path}: no integer #define {macro}")
        values[python_name] = macros[macro]
    return values


def generate(include_dir: Path) -> str:
    header = include_dir / "quarlin" / "quarlin.h"
    macros = parse_macros(header)
    statuses = parse_statuses(include_dir / "quarlin" / "status.def", macros)
    defines = parse_defines(header, macros)
    lines = [
        "# Generated from quarlin/quarlin.h and quarlin/status.def by generate_constants.py; do not edit.",
        "",
        "from typing import Final",
        "",
    ]
    for name, value in defines.items():
        shown = hex(value) if name.startswith("PRODUCT_ID") else str(value)
        lines.append(f"{name}: Final = {shown}")
    lines += ["", "# (number, name, text), in the order of status.def.", "STATUSES: Final = ("]
    # Numbers of our own (bit 29) read best in hexadecimal, as in status.def.
    lines += [
        f"    ({number if number < 0x20000000 else hex(number)}, {name!r}, {text!r}),"
        for name, number, text in statuses
    ]
    lines += [")", ""]
    return "\n".join(lines)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print("usage: generate_constants.py INCLUDE_DIR OUTPUT", file=sys.stderr)
        return 2
    try:
        text = generate(Path(argv[1]))
    except (OSError, GenerateError) as error:
        print(f"generate_constants.py: {error}", file=sys.stderr)
        return 1
    output = Path(argv[2])
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
