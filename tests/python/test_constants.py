"""The binding's generated constants against their homes: the numbers and
the record as the C++ side has them (facts_dump), the generator's defaults
as this build's, another vendor file reaching the advice, and sources the
generator cannot read refused with what is wrong."""

from __future__ import annotations

import ctypes
import shutil
import sys
from pathlib import Path

import pytest

import quarlin
import quarlin._constants as constants
from conftest import PYTHON, built, run
from quarlin.watchdog import WatchdogConfig

SOURCE = Path(built("WATCHDOG_TEST_SOURCE_DIR"))
sys.path.insert(0, str(SOURCE / "python"))
import generate_constants  # noqa: E402


def dump(**settings: str) -> list[list[str]]:
    done = run([built("WATCHDOG_TEST_FACTS_DUMP")], **settings)
    assert done.returncode == 0, done.stderr
    return [line.split("\t") for line in done.stdout.splitlines()]


def test_the_numbers_and_the_record_are_the_cpp_ones() -> None:
    rows = dump()
    facts = {r[1]: int(r[2]) for r in rows if r[0] == "fact"}
    assert len(facts) > 10, rows
    assert {name: getattr(constants, name) for name in facts} == facts
    # Statuses by name, as the enumerators of quarlin.h.
    assert {s.name: getattr(constants, s.name) for s in quarlin.STATUS_TABLE} == {
        s.name: s.number for s in quarlin.STATUS_TABLE
    }
    # 0x0201 ticks, both outputs, levels 0x04 and 0x05: each byte in its place.
    record = [r[1] for r in rows if r[0] == "record"]
    assert [WatchdogConfig("51.3", "output=0x04", "output=0x05").text()] == record


def test_the_record_structs_are_laid_out_as_in_c() -> None:
    """ctypes reads what the library writes into them: each field at the C
    offset with the C size, and nothing more or less."""
    layouts = {(r[1], r[2]): (int(r[3]), int(r[4])) for r in dump() if r[0] == "layout"}
    ours = {}
    for name, struct in (("quarlin_recorded_write", quarlin._RecordedWrite),
                         ("quarlin_device_record", quarlin._DeviceRecord)):
        ours[(name, "")] = (0, ctypes.sizeof(struct))
        for field, _ in struct._fields_:
            described = getattr(struct, field)
            ours[(name, field)] = (described.offset, described.size)
    assert ours == layouts


def test_the_generators_defaults_are_this_builds() -> None:
    """What setup.py generates from the tree alone is what the CMake build
    made, given the vendor file the build chose."""
    built_text = Path(constants.__file__).read_text(encoding="utf-8")
    assert generate_constants.generate(SOURCE, vendor_file=constants.VENDOR_FILE) == built_text


def copy_sources(tmp_path: Path) -> Path:
    tree = tmp_path / "tree"
    for name in generate_constants.SOURCES:
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(SOURCE / name, tree / name)
    return tree


def edit(tree: Path, name: str, old: str, new: str) -> None:
    text = (tree / name).read_text(encoding="utf-8")
    assert old in text, f"{name} no longer holds {old!r}: update this test's edit"
    (tree / name).write_text(text.replace(old, new), encoding="utf-8")


def advice_with(tmp_path: Path, generated: str) -> str:
    """no_vendor_advice() of the built package with these constants, in a
    process of its own without QUARLIN_USB_VENDOR_FILE."""
    package = tmp_path / "package"
    shutil.copytree(Path(quarlin.__file__).parent, package / "quarlin")
    (package / "quarlin" / "_constants.py").write_text(generated, encoding="utf-8")
    done = run([PYTHON, "-c", "from quarlin.watchdog import no_vendor_advice; print(no_vendor_advice())"],
               PYTHONPATH=str(package))
    assert done.returncode == 0, done.stderr
    return done.stdout.rstrip("\n")


@pytest.mark.parametrize("how", ["--vendor-file", "CMake default"])
def test_another_vendor_file_reaches_the_advice(how: str, tmp_path: Path) -> None:
    """A build with -DQUARLIN_VENDOR_FILE=/x/y passes it on; setup.py takes
    the default from device/CMakeLists.txt. Either way Python names the file
    the C++ advice names when the library reads /x/y."""
    tree = copy_sources(tmp_path)
    if how == "--vendor-file":
        generated = generate_constants.generate(tree, vendor_file="/x/y")
    else:
        edit(tree, generate_constants.DEVICE_CMAKE, '"/etc/quarlin/usb-vendors" CACHE', '"/x/y" CACHE')
        generated = generate_constants.generate(tree)
    cpp = [r[1] for r in dump(QUARLIN_USB_VENDOR_FILE="/x/y") if r[0] == "advice"]
    assert [advice_with(tmp_path, generated)] == cpp
    assert "into /x/y or set" in cpp[0]


BROKEN = [
    (generate_constants.STATUS_CPP, '%.*s or set', '%.*s or %.*s', "must hold %.*s once and no other %"),
    (generate_constants.STATUS_CPP, '%.*s or set', '%s or set', "must hold %.*s once"),
    (generate_constants.STATUS_CPP, "noVendorAdvice(char* buffer", "otherAdvice(char* buffer",
     "0 definitions of noVendorAdvice"),
    (generate_constants.DEVICES_H, "LAST_SCANNED_INDEX 7", "LAST_SCANNED_INDEX seven",
     "#define WATCHDOG_LAST_SCANNED_INDEX"),
    (generate_constants.DEVICES_H, "LAST_SCANNED_INDEX + 1;", "LAST_SCANNED_INDEX + 2;",
     "constexpr ScannedIndices"),
    (generate_constants.RECORD_H, "std::uint8_t OutputMask", "std::uint16_t OutputMask",
     "fields take 6 bytes, but its Size is 5"),
    (generate_constants.RECORD_H, "OutputMask = 0;", "OutputMask = 0;\n    std::uint8_t Spare = 0;",
     "but quarlin.watchdog fills"),
    (generate_constants.DEVICE_CMAKE, 'set(QUARLIN_VENDOR_FILE "', 'set(QUARLIN_VENDOR_FILE ${x}"',
     "0 definitions of set(QUARLIN_VENDOR_FILE"),
    (generate_constants.DEVICE_CMAKE, "set(QUARLIN_ABI_VERSION 1.0.0)", "set(QUARLIN_ABI_VERSION one)",
     "QUARLIN_ABI_VERSION MAJOR.MINOR.PATCH"),
    (generate_constants.VENDOR_FILE_H, 'getenv("QUARLIN_USB_VENDOR_FILE")', "getenv(name)", 'std::getenv("NAME")'),
    (generate_constants.USB_SETTINGS_CPP, 'take(parseVendorList(setting), "QUARLIN_USB_VENDORS")',
     "take(parseVendorList(setting), name)", 'take(parseVendorList(setting), "NAME")'),
    (generate_constants.COMMAND_LINE_CPP, "constexpr std::string_view PortValues =",
     "constexpr std::string_view PortValues = Join(", "constexpr std::string_view PortValues"),
    (generate_constants.QUARLIN_H, "#define QUARLIN_PORT_PATH_SIZE 32", "#define QUARLIN_PORT_PATH_SIZE (8 * 4)",
     "no integer #define QUARLIN_PORT_PATH_SIZE"),
    (generate_constants.STATUS_DEF, "QUARLIN_STRING(QUARLIN_MAX_DEVICE_INDEX)", "QUARLIN_STRING(MAX_INDEX)",
     "MAX_INDEX is no integer #define"),
    (generate_constants.QUARLIN_H, "QUARLIN_RECORD_KNOWN = 1,", "QUARLIN_RECORD_KNOWN,",
     "entry 'QUARLIN_RECORD_KNOWN' is not NAME = NUMBER"),
    (generate_constants.QUARLIN_H, "QUARLIN_RECORD_UNKNOWN = 2,", "QUARLIN_RECORD_UNKNOWN = 1,",
     "each its own number"),
    (generate_constants.QUARLIN_H, "QUARLIN_RECORD_UNKNOWN = 2,", "QUARLIN_RECORD_UNKNOWN = 2, QUARLIN_RECORD_GONE = 3,",
     "holds ['QUARLIN_RECORD_GONE', "),
    (generate_constants.QUARLIN_H, "enum quarlin_record_state {", "enum record_state {",
     "0 definitions of enum quarlin_record_state"),
]


@pytest.mark.parametrize("name, old, new, message", BROKEN)
def test_sources_it_cannot_read_stop_the_generator(name: str, old: str, new: str, message: str,
                                                   tmp_path: Path) -> None:
    tree = copy_sources(tmp_path)
    edit(tree, name, old, new)
    done = run([PYTHON, str(SOURCE / "python" / "generate_constants.py"), str(tree), str(tmp_path / "out.py")])
    assert done.returncode == 1
    assert done.stderr.startswith("generate_constants.py: ") and message in done.stderr, done.stderr
    assert not (tmp_path / "out.py").exists()


def test_the_depfile_names_every_source_read(tmp_path: Path) -> None:
    """So that the build generates again when any of them changes."""
    depfile, output = tmp_path / "out.d", tmp_path / "out.py"
    done = run([PYTHON, str(SOURCE / "python" / "generate_constants.py"), "--depfile", str(depfile),
                str(SOURCE), str(output)])
    assert done.returncode == 0, done.stderr
    target, _, read = depfile.read_text(encoding="utf-8").partition(": ")
    assert target == str(output.resolve())
    assert read.split() == [str((SOURCE / name).resolve()) for name in generate_constants.SOURCES]
