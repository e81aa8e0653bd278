#!/usr/bin/python3
"""Writes quarlin/_constants.py from the sources that own each fact, so that
the binding holds no copy that could drift from them: the statuses of
status.def; the automatic index, device indices, compatibility rule,
version, the sizes of the texts and data the library fills and the states
of a device's record of quarlin.h; the advice for a library without a vendor ID
(status.cpp), the vendor file it names (vendor_file.h, CMake) and the
variable that lists vendor IDs (the USB backend's settings.cpp); the
library's soname (CMake); the record, its request and the scanned indices
(the rules' headers); and the wording of watchdog-set's messages.

Run by setup.py's build and by the CMake build:
    generate_constants.py [--vendor-file PATH] [--soname NAME] [--depfile FILE] SOURCE_DIR OUTPUT
where SOURCE_DIR is the top of the tree (it holds the files of SOURCES).
The vendor file and the soname are device/CMakeLists.txt's unless given:
the CMake build passes its own, which -DQUARLIN_VENDOR_FILE=... may change.
"""

from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path

# The files read, from the top of the tree.
QUARLIN_H = "device/include/quarlin/quarlin.h"
STATUS_DEF = "device/include/quarlin/status.def"
STATUS_CPP = "device/src/status.cpp"
VENDOR_FILE_H = "device/src/vendor_file.h"
USB_SETTINGS_CPP = "device/src/libusb/settings.cpp"
DEVICE_CMAKE = "device/CMakeLists.txt"
RECORD_H = "rules/include/watchdog/record.h"
DEVICES_H = "rules/include/watchdog/devices.h"
COMMAND_LINE_CPP = "cli/CommandLine.cpp"
SOURCES = (QUARLIN_H, STATUS_DEF, STATUS_CPP, VENDOR_FILE_H, USB_SETTINGS_CPP, DEVICE_CMAKE, RECORD_H, DEVICES_H,
           COMMAND_LINE_CPP)

# A text is string literals and QUARLIN_STRING(MACRO), side by side.
_LITERAL = r'"(?:[^"\\\n]|\\["\\])*"'
_TEXT = rf"(?:{_LITERAL}|QUARLIN_STRING\(\w+\)|\s)+"
_PIECE = re.compile(rf"({_LITERAL})|QUARLIN_STRING\((\w+)\)")
_NUMBER = r"0[xX][0-9A-Fa-f]+|\d+"
_ENTRY = re.compile(rf"QUARLIN_STATUS\(\s*(\w+)\s*,\s*({_NUMBER})\s*,\s*({_TEXT})\)")
_DEFINES = {
    "AUTO_DEVICE_INDEX": "QUARLIN_AUTO_DEVICE_INDEX",
    "MAX_DEVICE_INDEX": "QUARLIN_MAX_DEVICE_INDEX",
    "PRODUCT_ID_MASK": "QUARLIN_PRODUCT_ID_MASK",
    "PRODUCT_ID_MATCH": "QUARLIN_PRODUCT_ID_MATCH",
    "HEADER_VERSION_MAJOR": "QUARLIN_VERSION_MAJOR",
    "HEADER_VERSION_MINOR": "QUARLIN_VERSION_MINOR",
    "HEADER_VERSION_PATCH": "QUARLIN_VERSION_PATCH",
    "HEADER_VERSION_TWEAK": "QUARLIN_VERSION_TWEAK",
    "PORT_PATH_SIZE": "QUARLIN_PORT_PATH_SIZE",
    "SERIAL_NUMBER_SIZE": "QUARLIN_SERIAL_NUMBER_SIZE",
    "PROGRAM_SIZE": "QUARLIN_PROGRAM_SIZE",
    "RECORD_DATA_SIZE": "QUARLIN_RECORD_DATA_SIZE",
    "RECORD_REASON_SIZE": "QUARLIN_RECORD_REASON_SIZE",
}
# The states of a device's record the binding reads; named without QUARLIN_.
RECORD_STATE_NAMES = ("QUARLIN_RECORD_NONE", "QUARLIN_RECORD_KNOWN", "QUARLIN_RECORD_UNKNOWN")
# watchdog-set's texts that quarlin.watchdog's messages use, by their C name.
_COMMAND_LINE_TEXTS = {
    "DEVICE_VALUES": "DeviceValues",
    "TIMEOUT_VALUES": "TimeoutValues",
    "PRODUCT_VALUES": "ProductValues",
    "BUS_VALUES": "BusValues",
    "ADDRESS_VALUES": "AddressValues",
    "PORT_VALUES": "PortValues",
}
# The record's fields that quarlin.watchdog fills; record.h gives their
# order and widths.
RECORD_FIELD_NAMES = ("TimeoutTicks", "OutputMask", "DIOState")
_FIELD_WIDTHS = {"std::uint8_t": 1, "std::uint16_t": 2, "std::uint32_t": 4}


class GenerateError(Exception):
    pass


def _code(text: str) -> str:
    """The text without comments and preprocessor lines."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))


def _read(source: Path, name: str) -> str:
    return _code((source / name).read_text(encoding="utf-8"))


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


def _only(pattern: str, code: str, where: str, what: str) -> re.Match[str]:
    """The one match of pattern, which stands for what."""
    matches = list(re.finditer(pattern, code))
    if len(matches) != 1:
        raise GenerateError(f"{where}: {len(matches)} definitions of {what}, expected exactly one")
    return matches[0]


def _constexpr_integer(code: str, where: str, name: str) -> int:
    match = _only(rf"\bconstexpr\s+[\w:]+\s+{name}\s*=\s*({_NUMBER})[uU]?\s*;", code, where, f"constexpr {name} = NUMBER")
    return int(match.group(1), 0)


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


def parse_record_states(path: Path) -> dict[str, int]:
    """The enumerators of enum quarlin_record_state, each with its number
    written out (the binding reads the states the library writes)."""
    where = path.name
    body = _only(r"\benum\s+quarlin_record_state\s*\{([^}]*)\}\s*;", _code(path.read_text(encoding="utf-8")), where,
                 "enum quarlin_record_state { ... };").group(1)
    entries = [entry.strip() for entry in body.split(",") if entry.strip()]
    states = {}
    for entry in entries:
        match = re.fullmatch(rf"(QUARLIN_RECORD_\w+)\s*=\s*({_NUMBER})", entry)
        if match is None:
            raise GenerateError(f"{where}: enum quarlin_record_state's entry {entry!r} is not NAME = NUMBER")
        states[match.group(1)] = int(match.group(2), 0)
    if sorted(states) != sorted(RECORD_STATE_NAMES) or len(set(states.values())) != len(states):
        raise GenerateError(f"{where}: enum quarlin_record_state holds {sorted(states)}, "
                            f"but the binding reads {list(RECORD_STATE_NAMES)}, each its own number")
    return states


def parse_advice(source: Path) -> tuple[str, str]:
    """noVendorAdvice()'s text before and after the vendor file, from its
    snprintf format, which must hold the file's %.*s and no other %."""
    code = _read(source, STATUS_CPP)
    body = _only(r"\bnoVendorAdvice\s*\(\s*char\s*\*\s*buffer\s*,[^)]*\)\s*\{((?s:.*?))\n\}", code, STATUS_CPP,
                 "noVendorAdvice(char* buffer, ...)").group(1)
    call = _only(rf"snprintf\(\s*buffer\s*,\s*size\s*,\s*((?:{_LITERAL}\s*)+),", body, STATUS_CPP,
                 "noVendorAdvice's snprintf(buffer, size, \"FORMAT\", ...)")
    text = _text(call.group(1), {})
    before, conversion, after = text.partition("%.*s")
    if not conversion or "%" in before + after:
        raise GenerateError(f"{STATUS_CPP}: noVendorAdvice's format {text!r} must hold %.*s once and no other %")
    return before, after


def parse_vendor_file_variable(source: Path) -> str:
    """The environment variable that names another vendor file."""
    code = _read(source, VENDOR_FILE_H)
    return _only(r'getenv\("(\w+)"\)', code, VENDOR_FILE_H, 'std::getenv("NAME")').group(1)


def parse_vendors_variable(source: Path) -> str:
    """The environment variable that lists the vendor IDs: the source the
    USB backend names for the list it reads."""
    code = _read(source, USB_SETTINGS_CPP)
    return _only(r'\btake\(\s*parseVendorList\(\s*\w+\s*\)\s*,\s*"(\w+)"\s*\)', code, USB_SETTINGS_CPP,
                 'take(parseVendorList(setting), "NAME")').group(1)


def _cmake_code(source: Path) -> str:
    text = (source / DEVICE_CMAKE).read_text(encoding="utf-8")
    return "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))


def parse_vendor_file(source: Path) -> str:
    """The default of the CMake cache variable QUARLIN_VENDOR_FILE."""
    pattern = r'\bset\(\s*QUARLIN_VENDOR_FILE\s+"([^"$;]+)"\s+CACHE\s+FILEPATH\b'
    return _only(pattern, _cmake_code(source), DEVICE_CMAKE, 'set(QUARLIN_VENDOR_FILE "PATH" CACHE FILEPATH ...)').group(1)


def parse_soname(source: Path) -> str:
    """lib<target>.so.<major>, as CMake names the shared library's soname."""
    code = _cmake_code(source)
    target = _only(r"\badd_library\(\s*(\w+)\s+SHARED\b", code, DEVICE_CMAKE, "add_library(NAME SHARED ...)").group(1)
    major = _only(r"\bset\(\s*QUARLIN_ABI_VERSION\s+(\d+)\.\d+\.\d+\s*\)", code, DEVICE_CMAKE,
                  "set(QUARLIN_ABI_VERSION MAJOR.MINOR.PATCH)").group(1)
    return f"lib{target}.so.{major}"


def parse_record(source: Path) -> tuple[int, list[tuple[str, int]]]:
    """The record's request and its fields in order with their widths in
    bytes; checked against WatchdogConfig::Size."""
    code = _read(source, RECORD_H)
    request = _constexpr_integer(code, RECORD_H, "WatchdogConfigRequest")
    struct = _only(r"\bstruct\s+WatchdogConfig\s*\{((?s:.*?))\n\};", code, RECORD_H, "struct WatchdogConfig").group(1)
    size = _constexpr_integer(struct, RECORD_H, "Size")
    types = "|".join(_FIELD_WIDTHS)
    fields = [(m.group(2), _FIELD_WIDTHS[m.group(1)])
              for m in re.finditer(rf"^\s*({types})\s+(\w+)\s*(?:=[^;]*)?;", struct, re.M)]
    if sorted(name for name, _ in fields) != sorted(RECORD_FIELD_NAMES):
        raise GenerateError(f"{RECORD_H}: WatchdogConfig's fields are {[name for name, _ in fields]}, "
                            f"but quarlin.watchdog fills {list(RECORD_FIELD_NAMES)}")
    if sum(width for _, width in fields) != size:
        raise GenerateError(f"{RECORD_H}: WatchdogConfig's fields take {sum(w for _, w in fields)} bytes, "
                            f"but its Size is {size}")
    return request, fields


def parse_command_line(source: Path, macros: dict[str, int]) -> tuple[dict[str, str], int]:
    """watchdog-set's texts of what each option takes, and how many bytes
    of a value its messages quote."""
    code = _read(source, COMMAND_LINE_CPP)
    texts = {}
    for python_name, name in _COMMAND_LINE_TEXTS.items():
        match = _only(rf"\bconstexpr\s+std::string_view\s+{name}\s*=\s*({_TEXT});", code, COMMAND_LINE_CPP,
                      f'constexpr std::string_view {name} = "TEXT"')
        texts[python_name] = _text(match.group(1), macros)
    return texts, _constexpr_integer(code, COMMAND_LINE_CPP, "QuotedBytes")


def parse_scanned_indices(source: Path) -> int:
    """How many indices the dialog and --list scan: devices.h's last one, plus one."""
    text = (source / DEVICES_H).read_text(encoding="utf-8")
    last = _only(rf"(?m)^#define WATCHDOG_LAST_SCANNED_INDEX\s+({_NUMBER})\s*$", text, DEVICES_H,
                 "#define WATCHDOG_LAST_SCANNED_INDEX NUMBER")
    _only(r"\bconstexpr\s+[\w:]+\s+ScannedIndices\s*=\s*WATCHDOG_LAST_SCANNED_INDEX\s*\+\s*1\s*;", _code(text),
          DEVICES_H, "constexpr ScannedIndices = WATCHDOG_LAST_SCANNED_INDEX + 1")
    return int(last.group(1), 0) + 1


def _number(value: int) -> str:
    # Numbers of our own (bit 29) read best in hexadecimal, as in status.def.
    return hex(value) if value >= 0x20000000 else str(value)


def generate(source: Path, vendor_file: str | None = None, soname: str | None = None) -> str:
    header = source / QUARLIN_H
    macros = parse_macros(header)
    statuses = parse_statuses(source / STATUS_DEF, macros)
    defines = parse_defines(header, macros)
    states = parse_record_states(header)
    advice = parse_advice(source)
    request, fields = parse_record(source)
    scanned = parse_scanned_indices(source)
    texts, quoted_bytes = parse_command_line(source, macros)
    lines = ["# Generated by generate_constants.py from the tree's files below; do not edit."]
    lines += [f"#   {name}" for name in SOURCES]
    lines += [
        "",
        "from __future__ import annotations",
        "",
        "# typing only for the type checker: a fresh interpreter would pay for its imports.",
        "TYPE_CHECKING = False",
        "if TYPE_CHECKING:",
        "    from typing import Final",
        "",
    ]
    for name, value in defines.items():
        lines.append(f"{name}: Final = {hex(value) if name.startswith('PRODUCT_ID') else value}")
    lines += [
        f"SONAME: Final = {soname or parse_soname(source)!r}",
        "",
        "# The vendor file the library reads unless VENDOR_FILE_VARIABLE names another.",
        f"VENDOR_FILE: Final = {vendor_file or parse_vendor_file(source)!r}",
        f"VENDOR_FILE_VARIABLE: Final = {parse_vendor_file_variable(source)!r}",
        "# The variable that lists the vendor IDs, in place of the vendor file.",
        f"VENDORS_VARIABLE: Final = {parse_vendors_variable(source)!r}",
        "# The advice for QUARLIN_ERROR_NO_VENDOR_CONFIGURED: the text before and after the vendor file.",
        f"NO_VENDOR_ADVICE: Final = {advice!r}",
        "",
        "# The record: its request, and its fields in order with their widths in bytes (little-endian).",
        f"REQUEST: Final = {hex(request)}",
        f"RECORD_FIELDS: Final = {tuple(fields)!r}",
        f"RECORD_SIZE: Final = {sum(width for _, width in fields)}",
        "# The states of a device's record (enum quarlin_record_state).",
        *(f"{name.removeprefix('QUARLIN_')}: Final = {number}" for name, number in states.items()),
        "# The indices the selection dialog and watchdog-set --list scan, 0 to SCANNED_INDICES - 1.",
        f"SCANNED_INDICES: Final = {scanned}",
        "",
        "# watchdog-set's wording of what each value may be, and how much of a value it quotes.",
    ]
    lines += [f"{name}: Final = {text!r}" for name, text in texts.items()]
    lines += [f"QUOTED_BYTES: Final = {quoted_bytes}", ""]
    lines += ["# The statuses by name."]
    lines += [f"{name}: Final = {_number(number)}" for name, number, _ in statuses]
    lines += ["", "# (number, name, text), in the order of status.def.", "STATUSES: Final = ("]
    lines += [f"    ({_number(number)}, {name!r}, {text!r})," for name, number, text in statuses]
    lines += [")", ""]
    return "\n".join(lines)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="generate_constants.py", description="Writes quarlin/_constants.py.")
    parser.add_argument("--vendor-file", help="the vendor file the library was built to read")
    parser.add_argument("--soname", help="the soname the library was built with")
    parser.add_argument("--depfile", type=Path, help="where to name the files read, for the build to follow")
    parser.add_argument("source", type=Path, help="the top of the source tree")
    parser.add_argument("output", type=Path, help="the file to write")
    arguments = parser.parse_args(argv[1:])
    try:
        text = generate(arguments.source, arguments.vendor_file, arguments.soname)
    except (OSError, UnicodeDecodeError, GenerateError) as error:
        print(f"generate_constants.py: {error}", file=sys.stderr)
        return 1
    arguments.output.parent.mkdir(parents=True, exist_ok=True)
    arguments.output.write_text(text, encoding="utf-8")
    if arguments.depfile is not None:
        read = " ".join(str((arguments.source / name).resolve()).replace(" ", "\\ ") for name in SOURCES)
        arguments.depfile.write_text(f"{arguments.output.resolve()}: {read}\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
