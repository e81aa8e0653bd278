"""Devices by name in set_watchdog: a name is looked up once and the record
goes to the index found, malformed names are refused before the library
is called, a name no device has fails with the library's status, and a
device this process may not open fails a dry run with the reason, as a
write refused for access carries it."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Iterator

import pytest

import quarlin
from conftest import WRITE_CALLS, writes
from quarlin._constants import DEVICE_VALUES
from quarlin.watchdog import WatchdogConfig, WatchdogError, parse_device, set_watchdog

# One process, one setting: the library reads it on the first call.
SIMULATION = (
    "0=0x8040,path=1-1.4,serial=A1B2; 1=0x8041,serial=A1B2X; 2=0x8150,path=3-2,open=ACCESS_DENIED; "
    "4=0x8040,serial=TWIN,write=TIMEOUT; 5=0x8040,serial=TWIN; 6=0x8040,query=TIMEOUT; auto=0"
)
CONFIG = WatchdogConfig("12.5", port_a="output=0xF7")
WRITE = ("QuarlinRecordedVendorWrite(DeviceIndex={}, Request=0x2E, Value=0x0000, Index=0x0000, DataSize=5, "
         "Data=7D 00 01 F7 FF, Program=\"python3-quarlin\")")


@pytest.fixture(scope="module", autouse=True)
def trace(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    path = tmp_path_factory.mktemp("trace") / "calls.trace"
    os.environ["QUARLIN_SIMULATE"] = SIMULATION
    os.environ["QUARLIN_TRACE"] = str(path)
    yield path


def new_lines(trace: Path, before: int) -> list[str]:
    return trace.read_text().splitlines()[before:]


def line_count(trace: Path) -> int:
    return len(trace.read_text().splitlines()) if trace.exists() else 0


# device, the index it names, its product ID, port path and serial number.
FOUND = [
    ("path:1-1.4", 0, 0x8040, "1-1.4", "A1B2"),
    ("serial:A1B2", 0, 0x8040, "1-1.4", "A1B2"),
    ("serial:A1B2X", 1, 0x8041, "0-2", "A1B2X"),  # exact, not a prefix; the default path
    ("1", 1, 0x8041, "0-2", "A1B2X"),
    ("01", 1, 0x8041, "0-2", "A1B2X"),
    (1, 1, 0x8041, "0-2", "A1B2X"),
    ("auto", 0, 0x8040, "1-1.4", "A1B2"),
    ("AUTO", 0, 0x8040, "1-1.4", "A1B2"),
    ("6", 6, None, "0-7", ""),  # its query fails, which only an expectation or "auto" minds
]


@pytest.mark.parametrize("device, index, product_id, path, serial", FOUND)
@pytest.mark.parametrize("dry_run", [False, True])
def test_a_name_is_looked_up_once_and_the_record_goes_to_its_index(
    device: str | int, index: int, product_id: int | None, path: str, serial: str, dry_run: bool, trace: Path
) -> None:
    before = line_count(trace)
    result = set_watchdog(CONFIG, device, dry_run=dry_run)
    assert (result.device, result.product_id, result.port_path, result.serial_number, result.written) == (
        index, product_id, path, serial, not dry_run)
    lines = new_lines(trace, before)
    assert len([line for line in lines if line.startswith("QuarlinFindDevice(")]) == 1, lines
    assert writes(lines) == ([] if dry_run else [WRITE.format(index) + " = 0"])


BAD_NAMES = [
    "", "32", "-1", "-3", "1.0", " 1", "auto ", "1" * 5000, "path:", "path:a-1", "path:1-1.4 ", " path:1-1.4",
    "Path:1-1.4", "PATH:1-1.4", "path:1-１", "path:1-1:2", "path:" + "1" * 32, "serial:", "Serial:A1B2",
    "serial:A\0B", "serial:" + "x" * 384, "serial:" + "€" * 128, "serial:\udc80", "1-1.4", "A1B2", "auto\0",
]


@pytest.mark.parametrize("device", BAD_NAMES)
def test_malformed_names_are_refused_before_any_call(device: str, trace: Path) -> None:
    quarlin.get_devices()
    before = trace.read_text()
    with pytest.raises(ValueError) as raised:
        set_watchdog(CONFIG, device, dry_run=True)
    assert str(raised.value).startswith("device ") and str(raised.value).endswith(f": expected {DEVICE_VALUES}")
    assert trace.read_text() == before


@pytest.mark.parametrize("device", [None, 1.0, True, b"auto", ["auto"]])
def test_a_device_of_another_type_is_refused(device: object) -> None:
    with pytest.raises(TypeError, match="^device must be a string"):
        set_watchdog(CONFIG, device)  # type: ignore[arg-type]


@pytest.mark.parametrize(
    "device",
    ["path:255-255.255.255.255.255.255.255", "path:" + "1" * 31, "serial:" + "x" * 383, "serial:" + "€" * 127,
     "serial:a b"],
)
def test_the_longest_names_are_names(device: str) -> None:
    assert parse_device(device) == device


# device, the status of the lookup, the message.
NOT_FOUND = [
    ("path:9-9", 2, "no device has the port path 9-9"),
    ("path:1-1", 2, "no device has the port path 1-1"),  # a prefix of 1-1.4 is not its path
    ("path:01-1.4", 2, "no device has the port path 01-1.4"),  # nor one with a leading zero
    ("path:1-", 2, "no device has the port path 1-"),
    ("serial:a1b2", 2, "no device has the serial number a1b2"),
    ("serial:TWIN", 0x20000001, "several devices have the serial number TWIN: name one by its port path"),
    ("3", 2, "no device at index 3"),
]


@pytest.mark.parametrize("device, status, message", NOT_FOUND)
def test_a_name_no_device_has_fails_with_the_lookups_status(
    device: str, status: int, message: str, trace: Path
) -> None:
    before = line_count(trace)
    with pytest.raises(WatchdogError) as raised:
        set_watchdog(CONFIG, device)
    error = raised.value
    assert (error.status, error.device, error.message) == (status, None, message)
    lines = new_lines(trace, before)
    assert writes(lines) == [] and not [line for line in lines if line.startswith("QuarlinCheckAccess(")]


def test_a_dry_run_fails_with_the_reason_the_device_may_not_be_opened(trace: Path) -> None:
    reason = quarlin.query_device_info(2).access
    assert reason is not None and reason.startswith("simulated: opening gives"), reason
    before = line_count(trace)
    with pytest.raises(WatchdogError) as raised:
        set_watchdog(CONFIG, "path:3-2", dry_run=True)
    error = raised.value
    assert (error.status, error.status_name, error.device) == (5, "QUARLIN_ERROR_ACCESS_DENIED", 2)
    assert (error.message, error.access, str(error)) == (f"cannot open device index 2: {reason}", reason, error.message)
    assert writes(new_lines(trace, before)) == []


def test_a_write_refused_for_access_carries_the_reason(trace: Path) -> None:
    before = line_count(trace)
    with pytest.raises(WatchdogError) as raised:
        set_watchdog(CONFIG, "path:3-2")
    lines = new_lines(trace, before)
    error = raised.value
    assert (error.status, error.device, error.message) == (5, 2, "Error 5 setting watchdog config.")
    assert error.access == quarlin.query_device_info(2).access
    assert str(error).split("\n") == [
        error.message, f"device index 2: {quarlin.describe_status(5)}", f"cannot open device index 2: {error.access}"]
    assert writes(lines) == [WRITE.format(2) + " = 5"]
    # Asked after the refusal, not before the write.
    assert [line.partition("(")[0] for line in lines if line.startswith((*WRITE_CALLS, "QuarlinCheckAccess("))] \
        == ["QuarlinRecordedVendorWrite", "QuarlinCheckAccess"]


def test_a_write_that_fails_otherwise_asks_nothing_more(trace: Path) -> None:
    before = line_count(trace)
    with pytest.raises(WatchdogError) as raised:
        set_watchdog(CONFIG, 4)
    assert (raised.value.status, raised.value.access) == (1460, None)
    assert not [line for line in new_lines(trace, before) if line.startswith("QuarlinCheckAccess(")]
