"""What set_watchdog records on the host and what it learns from the
record: changed false only when the device is known to hold the record,
true after other bytes, a failed write, a replug or a record that cannot
be kept; a dry run predicts it; device_record() in each state; the
program's name in the record, refused before anything when the library
would refuse it. Each step is a process of its own, as a script's set is,
on the test's record directory."""

from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Iterator

import pytest

import quarlin
from conftest import python_json, run_python, traced_writes
from quarlin._constants import QUARLIN_ERROR_INVALID_PARAMETER, QUARLIN_ERROR_NO_DEVICE
from quarlin.watchdog import WatchdogConfig, describe_record, set_watchdog

SET = (
    "import json, os; from quarlin.watchdog import *\n"
    "try:\n"
    "    r = set_watchdog(WatchdogConfig({timeout!r}, port_a='output=0xF7'), dry_run={dry_run!r}, **{options!r})\n"
    "    print(json.dumps([r.changed, describe_record(r.recorded), r.record_not_kept, os.getpid()]))\n"
    "except WatchdogError as e:\n"
    "    print(json.dumps(['failed', e.status, e.record_not_kept, os.getpid()]))\n"
)


def set_in_child(simulation: str, timeout: str = "12.5", dry_run: bool = False, **options: str) -> list[object]:
    """[changed, the record before as described, why not kept, pid] of a
    set in a process of its own, or ["failed", status, why not kept, pid]."""
    result = python_json(SET.format(timeout=timeout, dry_run=dry_run, options=options), QUARLIN_SIMULATE=simulation)
    assert isinstance(result, list)
    return result


GOOD = "0=0x8040"
TIMING_OUT = "0=0x8040,write=TIMEOUT"
# At another address in the same socket: plugged in again.
REPLUGGED = "1=0x8040,path=0-1"
BYTES = "7D 00 01 F7 FF"
SENT = f"{BYTES} (timeout 12.5 s, ports A out, B in)"
NOTHING = "nothing recorded since it appeared"


def given(program: str = "python3-quarlin", status: int = 0, sent: str = SENT) -> re.Pattern[str]:
    """describe_record's text of a write by this user, made at some time."""
    pattern = re.escape(f"{sent} by {program} (uid {os.getuid()}) at ") + r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
    if status != 0:
        pattern += re.escape(f", which failed: {quarlin.describe_status(status)}")
    return re.compile(pattern)


GIVEN, FAILED = given(), given(status=1460)


def matches(values: list[object], expected: list[object]) -> bool:
    """Each value equal to the one expected, or a text a pattern matches."""
    return len(values) == len(expected) and all(
        isinstance(v, str) and re.fullmatch(e, v) is not None if isinstance(e, re.Pattern) else v == e
        for v, e in zip(values, expected))

# Sets in turn, each (simulation, timeout, dry run): what each returns
# before the pid.
SEQUENCES = {
    "the same record twice": [((GOOD, "12.5", False), [True, NOTHING, ""]), ((GOOD, "12.5", False), [False, GIVEN, ""])],
    "other bytes": [((GOOD, "12.5", False), [True, NOTHING, ""]), ((GOOD, "60", False), [True, GIVEN, ""])],
    "after a failed write": [
        ((TIMING_OUT, "12.5", False), ["failed", 1460, ""]),
        ((GOOD, "12.5", False), [True, FAILED, ""]),
        ((GOOD, "12.5", False), [False, GIVEN, ""]),
    ],
    "after a replug": [((GOOD, "12.5", False), [True, NOTHING, ""]), ((REPLUGGED, "12.5", False), [True, NOTHING, ""])],
    "a dry run predicts": [
        ((GOOD, "12.5", True), [True, NOTHING, ""]),
        ((GOOD, "12.5", False), [True, NOTHING, ""]),
        ((GOOD, "12.5", True), [False, GIVEN, ""]),
        ((GOOD, "60", True), [True, GIVEN, ""]),
        ((TIMING_OUT, "12.5", True), [False, GIVEN, ""]),  # a write that would fail is not known before
    ],
}


@pytest.mark.parametrize("steps", SEQUENCES.values(), ids=SEQUENCES.keys())
def test_changed_is_false_only_when_the_device_holds_the_record(
    steps: list[tuple[tuple[str, str, bool], list[object]]], tmp_path: Path
) -> None:
    trace = tmp_path / "sets.trace"
    for (simulation, timeout, dry_run), expected in steps:
        written = len(traced_writes(trace))
        result = python_json(SET.format(timeout=timeout, dry_run=dry_run, options={}), QUARLIN_SIMULATE=simulation,
                             QUARLIN_TRACE=str(trace))
        assert isinstance(result, list) and matches(result[:-1], expected), (simulation, timeout, dry_run, result)
        # Written whatever the record says, never in a dry run.
        assert len(traced_writes(trace)) == written + (0 if dry_run else 1)


def test_a_record_that_cannot_be_kept_makes_every_set_a_change(tmp_path: Path) -> None:
    missing = tmp_path / "missing"
    for _ in range(2):
        result = python_json(SET.format(timeout="12.5", dry_run=False, options={}), QUARLIN_SIMULATE=GOOD,
                             QUARLIN_RECORD_DIR=str(missing))
        assert isinstance(result, list)
        assert result[:-1] == [True, NOTHING, f'the record directory "{missing}" is missing']


RECORD = (
    "import json; from quarlin.watchdog import *\n"
    "r = device_record({device!r})\n"
    "w = lambda w: w and [w.status, w.request, w.value, w.windex, w.data.hex(' ').upper(), w.uid, w.pid, w.program]\n"
    "print(json.dumps([r.port_path, r.bus, r.address, r.present, r.state, w(r.last), r.configured,"
    " w(r.last_success), r.failures, r.reason, describe_record(r)]))\n"
)


def device_record_in_child(simulation: str, device: str = "auto") -> list[object]:
    result = python_json(RECORD.format(device=device), QUARLIN_SIMULATE=simulation)
    assert isinstance(result, list)
    return result


def test_device_record_tells_what_the_device_was_given(record_dir: Path) -> None:
    path = ["0-1", 0, 1, True]
    assert device_record_in_child(GOOD) == [*path, quarlin.RECORD_NONE, None, False, None, 0, "", NOTHING]
    pid = set_in_child(GOOD, program="ansible")[-1]
    by_ansible = [0, 0x2E, 0, 0, BYTES, os.getuid(), pid, "ansible"]
    assert matches(device_record_in_child(GOOD),
                   [*path, quarlin.RECORD_KNOWN, by_ansible, True, by_ansible, 0, "", given("ansible")])
    # A failed write is the last, the earlier success still the last that succeeded.
    failed_pid = set_in_child(TIMING_OUT)[-1]
    failed = [1460, 0x2E, 0, 0, BYTES, os.getuid(), failed_pid, "python3-quarlin"]
    assert matches(device_record_in_child(GOOD, "path:0-1"),
                   [*path, quarlin.RECORD_KNOWN, failed, True, by_ansible, 1, "", FAILED])
    # A record file the library cannot read makes what the device holds unknown.
    (record_file,) = [f for f in record_dir.iterdir() if not f.name.endswith(".lock")]
    record_file.write_text(record_file.read_text() + "what no writer writes\n")
    unknown = device_record_in_child(GOOD)
    assert unknown[4:6] == [quarlin.RECORD_UNKNOWN, None]
    assert isinstance(unknown[9], str) and record_file.name in unknown[9] and unknown[10] == f"unknown: {unknown[9]}"
    assert set_in_child(GOOD)[:2] == [True, unknown[10]]


def test_device_record_fails_as_a_set_does_for_a_device_it_cannot_find() -> None:
    done = run_python(
        "from quarlin.watchdog import *\n"
        "for name in ('auto', 'path:9-9'):\n"
        "    try:\n"
        "        device_record(name)\n"
        "    except WatchdogError as e:\n"
        "        print(e.status, e.message)\n",
        QUARLIN_SIMULATE="0=0x1234; auto=0",
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "None cannot use the automatic index (-3): it stands for product ID 0x1234, which is not compatible",
        "2 no device has the port path 9-9",
    ]


def test_the_records_of_devices_that_left_are_listed(record_dir: Path) -> None:
    set_in_child("0=0x8040,path=1-9")
    set_in_child(GOOD)
    listed = python_json(
        "import json, quarlin\n"
        "print(json.dumps([[r.port_path, r.present, r.state, r.last and r.last.data.hex()] "
        "for r in quarlin.get_records()]))",
        QUARLIN_SIMULATE=GOOD,
    )
    assert listed == [["0-1", True, quarlin.RECORD_KNOWN, "7d0001f7ff"], ["1-9", False, quarlin.RECORD_KNOWN,
                                                                          "7d0001f7ff"]]


@pytest.fixture(scope="module")
def trace(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    """This process's own calls: the library reads its settings once."""
    path = tmp_path_factory.mktemp("trace") / "calls.trace"
    os.environ["QUARLIN_SIMULATE"] = GOOD
    os.environ["QUARLIN_TRACE"] = str(path)
    yield path


# program, whether set_watchdog records a write under it (or refuses it
# with ValueError before anything is looked up).
PROGRAMS = [
    ("python3-quarlin", True), ("ansible", True), ("a", True), ("x" * 31, True), ("my_tool-2.0", True),
    ("", False), ("x" * 32, False), ("a b", False), ("é", False), ("a/b", False), ("\udc80", False),
    ("a\0b", False),  # ctypes would pass "a"
]


@pytest.mark.parametrize("program, recorded", PROGRAMS)
def test_the_program_is_recorded_or_refused_before_anything(program: str, recorded: bool, trace: Path) -> None:
    if "\0" not in program:
        # The library's own rule, given the name's bytes: refused (87)
        # before the index (no device at 31) is looked at.
        status = quarlin._lib().QuarlinRecordedVendorWrite(31, 0x2E, 0, 0, 0, None,
                                                           program.encode("utf-8", "surrogatepass"), None, None, 0)
        assert status == (QUARLIN_ERROR_NO_DEVICE if recorded else QUARLIN_ERROR_INVALID_PARAMETER)
    before = trace.read_bytes()
    if not recorded:
        with pytest.raises(ValueError, match="^program .*: expected 1 to 31 letters, digits, '-', '_' or '.'$"):
            set_watchdog(WatchdogConfig("1"), program=program)
        assert trace.read_bytes() == before
        return
    set_watchdog(WatchdogConfig("1"), program=program)
    last = quarlin.get_device_record(0).last
    assert last is not None and (last.program, last.data) == (program, bytes(WatchdogConfig("1")))


@pytest.mark.parametrize("program", [b"ansible", None, 1])
def test_a_program_of_another_type_is_refused(program: object) -> None:
    with pytest.raises(TypeError, match="^program must be a string"):
        set_watchdog(WatchdogConfig("1"), program=program)  # type: ignore[arg-type]


# (request, value, windex) of a recorded write of the record's bytes, and
# how a set describes it after.
OTHER_WRITES = [
    ((0x2F, 0, 0), f"{BYTES} (request 0x2F, value 0x0000, index 0x0000)"),
    ((0x2E, 1, 0), f"{BYTES} (request 0x2E, value 0x0001, index 0x0000)"),
    ((0x2E, 0, 0x100), f"{BYTES} (request 0x2E, value 0x0000, index 0x0100)"),
]


@pytest.mark.parametrize("write, described", OTHER_WRITES)
def test_the_same_bytes_in_another_request_are_not_the_record(write: tuple[int, int, int], described: str,
                                                               trace: Path) -> None:
    config = WatchdogConfig("12.5", port_a="output=0xF7")
    outcome = quarlin.recorded_vendor_write(0, *write, bytes(config), "other-tool")
    assert outcome.not_kept == "" and outcome.before is not None and outcome.before.state == quarlin.RECORD_NONE
    result = set_watchdog(config)
    assert matches([result.changed, describe_record(result.recorded)], [True, given("other-tool", sent=described)])
    assert set_watchdog(config).changed is False
