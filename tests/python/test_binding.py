"""The binding on the simulated backend: the calls, the statuses as the
C++ helpers give them, errors, the texts the library fills, and calls
from several threads."""

from __future__ import annotations

import mmap
import os
import subprocess
import threading
from pathlib import Path
from typing import Iterator

import pytest

import quarlin
from conftest import built, python_json, run, run_python, stand_in_library, trace_lines
from quarlin import DeviceInfo, QuarlinError
from quarlin.watchdog import no_vendor_advice

# One process, one setting: the library reads it on the first call.
SIMULATION = (
    "0=0x8040,serial=A1B2; 1=0x1234,path=1-2.3,open=ACCESS_DENIED; 2=0x8041,write=TIMEOUT; 3=0x8150,query=ACCESS_DENIED; "
    "5=0x805F,write=REJECTED,serial=A1B2; auto=0"
)


@pytest.fixture(scope="module", autouse=True)
def trace(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    path = tmp_path_factory.mktemp("trace") / "calls.trace"
    os.environ["QUARLIN_SIMULATE"] = SIMULATION
    os.environ["QUARLIN_TRACE"] = str(path)
    yield path


def test_the_table_is_the_one_the_cpp_helpers_give(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    unknown = [1, 4711, 0x1FFFFFFF, 0xFFFFFFFF]
    vendor_file = str(tmp_path / "vendors")
    for settings in ({}, {"QUARLIN_USB_VENDOR_FILE": vendor_file}):
        dump = run([built("WATCHDOG_TEST_FACTS_DUMP"), *map(str, unknown)], **settings)
        assert dump.returncode == 0, dump.stderr
        rows = [line.split("\t") for line in dump.stdout.splitlines()]
        statuses = [r[1:] for r in rows if r[0] == "status"]
        assert [(str(s.number), s.name, s.text) for s in quarlin.STATUS_TABLE] == [tuple(r[:3]) for r in statuses]
        described = {int(r[0]): r[-1] for r in statuses} | {int(r[1]): r[2] for r in rows if r[0] == "describe"}
        assert {n: quarlin.describe_status(n) for n in described} == described
        for number, description in described.items():
            error = QuarlinError(number)
            assert (str(error), error.status) == (description, number)
        monkeypatch.delenv("QUARLIN_USB_VENDOR_FILE", raising=False)
        for name, value in settings.items():
            monkeypatch.setenv(name, value)
        assert [r[1] for r in rows if r[0] == "advice"] == [no_vendor_advice()]
    assert QuarlinError(1460).name == "QUARLIN_ERROR_TIMEOUT"
    assert QuarlinError(1460).description == "the device did not answer in time"
    assert (QuarlinError(4711).name, QuarlinError(4711).description) == (None, "unknown status")


def test_the_calls_report_the_simulated_devices() -> None:
    assert quarlin.get_devices() == [0, 1, 2, 3, 5]
    assert quarlin.query_device_info(quarlin.AUTO_DEVICE_INDEX) == DeviceInfo(0x8040, 0, 0, 0, 1, "0-1", "A1B2", None)
    assert quarlin.query_device_info(5) == DeviceInfo(0x805F, 0, 0, 0, 6, "0-6", "A1B2", None)
    denied = quarlin.query_device_info(1)
    assert denied.access is not None and denied.access.startswith("simulated: opening gives"), denied.access
    assert denied == DeviceInfo(0x1234, 0, 0, 0, 2, "1-2.3", "", denied.access)
    assert quarlin.generic_vendor_write(0, 0x2E, 0, 0, b"\x7d\x00\x01\xf7\xff") is None
    loaded = quarlin.version()
    assert (loaded.major, loaded.minor, loaded.patch, loaded.tweak) == quarlin.HEADER_VERSION
    assert loaded.text == ".".join(map(str, quarlin.HEADER_VERSION))


@pytest.mark.parametrize(
    "product_id, compatible",
    [(0x8040, True), (0x805F, True), (0x8140, True), (0x815F, True), (0x8060, False), (0x803F, False),
     (0x8240, False), (0, False),
     (0x18040, True)],  # only the mask's bits count, as in compatibility.h
)
def test_compatibility_is_the_headers_rule(product_id: int, compatible: bool) -> None:
    assert quarlin.is_compatible(product_id) is compatible


@pytest.mark.parametrize(
    "call, status, name",
    [
        (lambda: quarlin.query_device_info(3), 5, "QUARLIN_ERROR_ACCESS_DENIED"),
        (lambda: quarlin.query_device_info(4), 2, "QUARLIN_ERROR_NO_DEVICE"),
        (lambda: quarlin.query_device_info(-1), 2, "QUARLIN_ERROR_NO_DEVICE"),
        (lambda: quarlin.generic_vendor_write(2, 0x2E, 0, 0, b"12345"), 1460, "QUARLIN_ERROR_TIMEOUT"),
        (lambda: quarlin.generic_vendor_write(5, 0x2E, 0, 0, b"12345"), 31, "QUARLIN_ERROR_REJECTED"),
        (lambda: quarlin.generic_vendor_write(0, 256, 0, 0, b""), 87, "QUARLIN_ERROR_INVALID_PARAMETER"),
        (lambda: quarlin.generic_vendor_write(0, 0x2E, 0x10000, 0, b""), 87, "QUARLIN_ERROR_INVALID_PARAMETER"),
        (lambda: quarlin.generic_vendor_write(0, 0x2E, 0, 0, bytes(4097)), 87, "QUARLIN_ERROR_INVALID_PARAMETER"),
        (lambda: quarlin.generic_vendor_write(32, 0x2E, 0, 0, b""), 2, "QUARLIN_ERROR_NO_DEVICE"),
    ],
)
def test_every_failing_status_is_raised(call: object, status: int, name: str) -> None:
    assert callable(call)
    with pytest.raises(QuarlinError) as raised:
        call()
    assert (raised.value.status, raised.value.name) == (status, name)
    assert str(raised.value) == quarlin.describe_status(status)


# name, the index found (None: none is), the status.
NAMES = [
    ("auto", 0, 0), ("0", 0, 0), ("5", 5, 0), ("path:1-2.3", 1, 0), ("path:0-6", 5, 0), ("1", 1, 0),
    ("serial:A1B2X", None, 2), ("path:1-2", None, 2), ("serial:a1b2", None, 2), ("4", None, 2),
    ("32", None, 87), ("Path:1-2.3", None, 87), ("1-2.3", None, 87), ("", None, 87),
    ("serial:A1B2", None, 0x20000001),  # indices 0 and 5
]


@pytest.mark.parametrize("name, index, status", NAMES)
def test_find_device_gives_the_index_or_the_status(name: str, index: int | None, status: int) -> None:
    if index is not None:
        assert quarlin.find_device(name) == index
        return
    with pytest.raises(QuarlinError) as raised:
        quarlin.find_device(name)
    assert raised.value.status == status


@pytest.mark.parametrize(
    "index, status",
    [(0, None), (quarlin.AUTO_DEVICE_INDEX, None), (1, 5), (4, 2), (-1, 2)],
)
def test_check_access_raises_with_the_reason(index: int, status: int | None) -> None:
    if status is None:
        assert quarlin.check_access(index) is None
        return
    with pytest.raises(QuarlinError) as raised:
        quarlin.check_access(index)
    assert raised.value.status == status
    assert str(raised.value) != "" and "\n" not in str(raised.value)


def test_the_simulation_names_no_vendor_and_hints_at_no_device() -> None:
    assert quarlin.describe_vendors() == "simulated devices (QUARLIN_SIMULATE)"
    assert quarlin.unconfigured_devices() == []


def test_the_longest_path_and_serial_fit_the_headers_sizes() -> None:
    """A smaller buffer than quarlin.h names would make the library refuse
    to fill it (QUARLIN_ERROR_INVALID_PARAMETER)."""
    path, serial = "255-255.255.255.255.255.255.255", "€" * 126
    found = python_json(
        "import json, quarlin\n"
        "print(json.dumps([quarlin.port_path(0), quarlin.serial_number(0), quarlin.find_device('serial:' + "
        f"{serial!r})]))",
        QUARLIN_SIMULATE=f"0=0x8040,path={path},serial={serial}",
    )
    assert found == [path, serial, 0]


def test_the_data_reaches_the_library_as_given(trace: Path) -> None:
    for data in (bytearray(b"\x01\x02"), memoryview(b"\x01\x02"), b"\x01\x02"):
        quarlin.generic_vendor_write(0, 0x2E, 0x1234, 0xABCD, data)
    quarlin.generic_vendor_write(0, 0x2E, 0, 0, b"")
    writes = trace_lines(trace, "GenericVendorWrite")
    expected = "GenericVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x1234, Index=0xABCD, DataSize=2, Data=01 02) = 0"
    assert writes[-4:-1] == [expected] * 3
    assert writes[-1].startswith("GenericVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, Index=0x0000, DataSize=0")


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: quarlin.query_device_info("0"), TypeError),  # type: ignore[arg-type]
        (lambda: quarlin.query_device_info(True), TypeError),
        (lambda: quarlin.query_device_info(2**31), ValueError),
        (lambda: quarlin.generic_vendor_write(0, -1, 0, 0, b""), ValueError),
        (lambda: quarlin.generic_vendor_write(0, 0x2E, 2**32 + 0x2E, 0, b""), ValueError),
        (lambda: quarlin.generic_vendor_write(0, 0x2E, 0, 1.0, b""), TypeError),  # type: ignore[arg-type]
        (lambda: quarlin.generic_vendor_write(0, 0x2E, 0, 0, "text"), TypeError),  # type: ignore[arg-type]
        (lambda: quarlin.generic_vendor_write(0, 0x2E, 0, 0, [1, 2]), TypeError),  # type: ignore[arg-type]
        # 4 GiB + 5 bytes of address space, never touched: the length would
        # reach the 32-bit argument as 5.
        (lambda: quarlin.generic_vendor_write(0, 0x2E, 0, 0, memoryview(mmap.mmap(-1, 2**32 + 5))), ValueError),
        (lambda: quarlin.find_device(b"auto"), TypeError),  # type: ignore[arg-type]
        (lambda: quarlin.find_device("auto\0x"), ValueError),  # ctypes would pass "auto"
        (lambda: quarlin.find_device("serial:\udc80"), ValueError),
        (lambda: quarlin.port_path(2**31), ValueError),
        (lambda: quarlin.check_access("0"), TypeError),  # type: ignore[arg-type]
    ],
)
def test_arguments_the_interface_cannot_hold_never_reach_it(call: object, error: type[Exception], trace: Path) -> None:
    """ctypes would wrap 2**32 + 0x2E to 0x2E and send it."""
    assert callable(call)
    quarlin.get_devices()
    before = trace.read_text()
    with pytest.raises(error):
        call()
    assert trace.read_text() == before


def test_calls_from_several_threads(trace: Path) -> None:
    threads, rounds = 8, 250
    before = len(trace_lines(trace, "GenericVendorWrite"))
    failures: list[str] = []

    def work() -> None:
        try:
            for _ in range(rounds):
                quarlin.generic_vendor_write(0, 0x2E, 0, 0, b"\x7d\x00\x01\xf7\xff")
                try:
                    quarlin.generic_vendor_write(2, 0x2E, 0, 0, b"\x7d\x00\x01\xf7\xff")
                    failures.append("index 2's write did not time out")
                except QuarlinError as error:
                    if error.status != 1460:
                        failures.append(str(error))
                if quarlin.query_device_info(-3).product_id != 0x8040 or quarlin.get_devices() != [0, 1, 2, 3, 5]:
                    failures.append("a query went wrong")
        except Exception as error:  # reported below, with the thread's others
            failures.append(repr(error))

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert failures == []
    writes = trace_lines(trace, "GenericVendorWrite")[before:]
    assert len(writes) == threads * rounds * 2
    assert sum(w.endswith(") = 1460") for w in writes) == threads * rounds


def test_a_library_without_the_calls_gives_one_error_naming_them(tmp_path: Path) -> None:
    folder = stand_in_library(tmp_path, "unsigned GetDevices(void) { return 0; }")
    done = run_python(
        "import quarlin\n"
        "from quarlin.watchdog import WatchdogConfig, set_watchdog\n"
        "for call in (quarlin.get_devices, quarlin.version, lambda: set_watchdog(WatchdogConfig('1'))):\n"
        "    try:\n"
        "        call()\n"
        "    except OSError as error:\n"
        "        print(error)\n",
        LD_LIBRARY_PATH=str(folder),
    )
    assert done.returncode == 0, done.stderr
    expected = (f"the device library {quarlin.SONAME} that is loaded lacks QueryDeviceInfo, GenericVendorWrite, "
                "QuarlinVersion: it is not libquarlin1, or a damaged copy of it (reinstall libquarlin1)")
    assert done.stdout.splitlines() == [expected] * 3


def test_the_records_behave_as_typings_named_tuples() -> None:
    """The binding builds its records without typing; they must do what
    typing's NamedTuple would."""
    from typing import NamedTuple

    class Typed(NamedTuple):
        number: int
        name: str
        text: str

    ours, theirs = quarlin.Status(1460, "QUARLIN_ERROR_TIMEOUT", "t"), Typed(1460, "QUARLIN_ERROR_TIMEOUT", "t")
    assert (ours == theirs, tuple(ours), hash(ours) == hash(theirs)) == (True, tuple(theirs), True)
    assert (ours.number, ours.name, ours.text) == (theirs.number, theirs.name, theirs.text)
    assert repr(ours) == repr(theirs).replace("Typed", "Status")
    assert quarlin.Status(1, text="b", name="a") == quarlin.Status(1, "a", "b")
    for bad in (lambda: quarlin.Status(1, "a"), lambda: quarlin.Status(1, "a", "b", "c"),
                lambda: quarlin.Status(1, "a", "b", other=1)):
        with pytest.raises(TypeError, match="Status"):
            bad()
    with pytest.raises(AttributeError):
        ours.number = 2  # type: ignore[misc]
