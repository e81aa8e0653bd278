"""quarlin.watchdog against watchdog-set: the same inputs give the same
record (--dry-run --json), the same bad values the same wording, the same
failures the same messages, and python3 -m quarlin the same list."""

from __future__ import annotations

import json
import signal
import subprocess
import time
from decimal import Decimal
from pathlib import Path
from typing import Any

import pytest

from conftest import PYTHON, built, child_environment, python_json, run, trace_lines, traced_writes, transfers
import quarlin
from quarlin._constants import QUOTED_BYTES, TIMEOUT_VALUES
from quarlin.watchdog import WatchdogConfig

# The devices the records go to; auto stands for index 0.
RECORDS_SIMULATION = "0=0x8040; 2=0x8150; 7=0x8040; 31=0x8041; auto=0"
# timeout, port A, port B (None: not given, "input"), device (None: auto).
RECORDS = [
    ("12.5", "output=0xF7", None, None),
    ("0", None, None, None),
    ("6553.5", "output=high", "output=low", None),
    ("60", "input", "output=0b11110111", "2"),
    ("0.1", "OUTPUT=0X0f", "Output=0B1", "31"),
    ("007.0", "output=0x0", "output=0b00000000", "auto"),
    ("6553", "output=LOW", "INPUT", "AUTO"),
    ("10", "output=0xa5", "output=0b10100101", "0"),
    ("1", None, None, "path:0-1"),
    ("1", None, None, "007"),
    # Leading zeros beyond Python's limit of digits for int().
    ("0" * 5000 + "12.5", None, None, "0" * 5000 + "7"),
]


@pytest.mark.parametrize("timeout, port_a, port_b, device", RECORDS)
def test_the_record_is_watchdog_sets(timeout: str, port_a: str | None, port_b: str | None, device: str | None) -> None:
    args = ["--timeout", timeout, "--dry-run", "--json"]
    for option, value in (("--port-a", port_a), ("--port-b", port_b), ("--device", device)):
        if value is not None:
            args += [option, value]
    done = run([built("WATCHDOG_SET"), *args], QUARLIN_SIMULATE=RECORDS_SIMULATION)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    config = WatchdogConfig(timeout, port_a=port_a or "input", port_b=port_b or "input")
    assert config.text() == report["record"]
    assert bytes(config) == bytes.fromhex(report["record"])
    # The same through set_watchdog's dry run, in a process of its own.
    result = python_json(
        "import json; from quarlin.watchdog import *\n"
        f"r = set_watchdog(WatchdogConfig({timeout!r}, {port_a or 'input'!r}, {port_b or 'input'!r}), "
        f"{device or 'auto'!r}, dry_run=True)\n"
        "print(json.dumps([r.device, r.record.hex(' ').upper(), r.written, r.device_text]))",
        QUARLIN_SIMULATE=RECORDS_SIMULATION,
    )
    assert result[:3] == [report["index"], report["record"], False]
    text = run([built("WATCHDOG_SET"), *[a for a in args if a != "--json"]], QUARLIN_SIMULATE=RECORDS_SIMULATION)
    assert f"device index: {result[3]}" in text.stdout.splitlines()


@pytest.mark.parametrize("timeout", [12, Decimal("12.5"), Decimal("12.50"), Decimal("6553.5"), 0, Decimal("-0")])
def test_ints_and_decimals_count_as_their_text(timeout: int | Decimal) -> None:
    assert WatchdogConfig(timeout).timeout_ticks == int(Decimal(timeout) * 10)
    assert WatchdogConfig(timeout).timeout == Decimal(timeout)


@pytest.mark.parametrize("timeout, shown", [
    (Decimal("1E+999999"), "Decimal('1E+999999')"),  # beyond the default context's exponent once scaled
    (Decimal("1E-999999999"), "Decimal('1E-999999999')"),
    (Decimal("12.50000000000000000000000000000001"), "Decimal('12.50000000000000000000000000000001')"),  # rounds to 12.5 in 28 digits
    (Decimal("-0.1"), "Decimal('-0.1')"),
    (Decimal("sNaN"), "Decimal('sNaN')"),
    (10**5000, "1" + "0" * (QUOTED_BYTES - 1) + "..."),  # beyond Python's limit of digits for repr()
    (-(10**5000), "-" + "1" + "0" * (QUOTED_BYTES - 2) + "..."),
], ids=["1E+999999", "1E-999999999", "12.5 and 34 digits", "-0.1", "sNaN", "10**5000", "-10**5000"])
def test_numbers_out_of_range_are_refused_in_watchdog_sets_words(timeout: int | Decimal, shown: str) -> None:
    with pytest.raises(ValueError) as raised:
        WatchdogConfig(timeout)
    assert str(raised.value) == f"timeout {shown}: expected {TIMEOUT_VALUES}"


def test_a_float_is_refused_with_the_way_out() -> None:
    with pytest.raises(TypeError, match=r'pass a string or Decimal, e\.g\. "12\.5" or Decimal\("12\.5"\)'):
        WatchdogConfig(12.5)  # type: ignore[arg-type]
    for bad in (True, None, b"12"):
        with pytest.raises(TypeError, match="timeout must be a string, int or Decimal"):
            WatchdogConfig(bad)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="port_b must be a string"):
        WatchdogConfig("1", port_b=0xF7)  # type: ignore[arg-type]


# (option, value): refused by both with the same words.
BAD_VALUES = [
    ("timeout", "12.55"), ("timeout", "6553.6"), ("timeout", "65536"), ("timeout", "-1"), ("timeout", "1."),
    ("timeout", ".5"), ("timeout", "1e1"), ("timeout", " 1"), ("timeout", "１"), ("timeout", ""),
    ("timeout", "1\n"), ("port-a", "output"), ("port-a", "output="), ("port-a", "output=0x100"),
    ("port-a", "output=0b111111111"), ("port-a", "output=0x"), ("port-b", "output=0x+F"), ("port-b", "output=0xF_"),
    ("port-b", "inputs"), ("port-b", "output =high"), ("port-b", "output=0o7"), ("port-b", "output=1"),
    ("device", "32"), ("device", "-3"), ("device", "1.0"), ("device", " 1"), ("device", ""),
    ("device", "path:"), ("device", "path:1-1.4 "), ("device", "Path:1-1.4"), ("device", "path:1-1:4"),
    ("device", "path:" + "1" * 32), ("device", "serial:"), ("device", "Serial:A"), ("device", "serial:" + "x" * 384),
    ("device", "1-1.4"),
    ("port-a", "output=\"0xF7\""), ("device", "1\\2"), ("timeout", "1" * 300),
    ("expect-product", "0x10000"), ("expect-product", "65536"), ("expect-product", "0x"), ("expect-product", "0x-1"),
    ("expect-product", "-1"), ("expect-product", "+1"), ("expect-product", "1_0"), ("expect-product", "0b1"),
    ("expect-product", "8040h"), ("expect-product", "１"), ("expect-product", "0x８０"), ("expect-product", ""),
    ("expect-product", "1" + "0" * 5000), ("expect-bus", "256"), ("expect-bus", "0x100"), ("expect-bus", " 1"),
    ("expect-bus", "1.0"), ("expect-address", "256"), ("expect-address", "x1"), ("expect-address", "0X"),
    ("timeout", "0" * 5000 + "6553.6"), ("timeout", "1" + "0" * 5000), ("device", "0" * 5000 + "32"),
    ("expect-product", "0x" + "0" * 5000 + "10000"),
]


@pytest.mark.parametrize("option, value", BAD_VALUES)
def test_bad_values_are_refused_in_watchdog_sets_words(option: str, value: str) -> None:
    from quarlin.watchdog import set_watchdog

    args = {"timeout": "1", "port-a": "input", "port-b": "input", "device": "auto"} | {option: value}
    done = run([built("WATCHDOG_SET"), "--dry-run", *[f"--{o}={v}" for o, v in args.items()]])
    assert done.returncode == 2
    expected = {k.replace("-", "_"): v for k, v in args.items() if k.startswith("expect-")}
    with pytest.raises(ValueError) as raised:
        config = WatchdogConfig(args["timeout"], port_a=args["port-a"], port_b=args["port-b"])
        set_watchdog(config, args["device"], dry_run=True, **expected)
    name = option.replace("-", "_")
    assert str(raised.value).startswith(f"{name} ")
    words = str(raised.value)[len(name) :]
    assert done.stderr == f"watchdog-set: --{option}{words} (see watchdog-set --help)\n"


@pytest.mark.parametrize("given, missing", [("expect-bus", "expect-address"), ("expect-address", "expect-bus")])
def test_a_bus_or_an_address_alone_is_refused_in_watchdog_sets_words(given: str, missing: str) -> None:
    from quarlin.watchdog import set_watchdog

    done = run([built("WATCHDOG_SET"), "--timeout=1", "--dry-run", f"--{given}=1"])
    with pytest.raises(ValueError) as raised:
        set_watchdog(WatchdogConfig("1"), dry_run=True, **{given.replace("-", "_"): "1"})
    assert str(raised.value) == f"{given.replace('-', '_')} needs {missing.replace('-', '_')} too"
    assert done.returncode == 2
    assert done.stderr == f"watchdog-set: --{given} needs --{missing} too (see watchdog-set --help)\n"


def test_expectations_take_ints_as_their_text_and_refuse_other_types() -> None:
    from quarlin.watchdog import set_watchdog

    config = WatchdogConfig("1")
    for name, value, words in (("expect_product", 0x10000, "65536: expected a product ID"),
                               ("expect_bus", -1, "-1: expected a bus number"),
                               ("expect_address", 256, "256: expected a device address")):
        pair = {"expect_bus": 0, "expect_address": 0} if name != "expect_product" else {}
        with pytest.raises(ValueError, match=f"^{name} {words}"):
            set_watchdog(config, dry_run=True, **(pair | {name: value}))
    for bad in (True, 1.0, b"1"):
        with pytest.raises(TypeError, match=f"^expect_product must be an int or a string, not {type(bad).__name__}$"):
            set_watchdog(config, dry_run=True, expect_product=bad)  # type: ignore[arg-type]
    # An int is the number itself, not its decimal digits read as text.
    checked = python_json(
        "import json; from quarlin.watchdog import *\n"
        "c = WatchdogConfig('1')\n"
        "r = set_watchdog(c, 2, dry_run=True, expect_product=0x8040, expect_bus=0, expect_address=3)\n"
        "try:\n"
        "    set_watchdog(c, 2, dry_run=True, expect_product=8040)\n"
        "except WatchdogError as e:\n"
        "    print(json.dumps([r.device, e.message]))\n",
        QUARLIN_SIMULATE="2=0x8040",
    )
    assert checked == [2, "device index 2 is not the expected device: product ID 0x8040, expected 0x1F68"]


def keywords(options: str) -> dict[str, str | bool]:
    """watchdog-set's "--expect-bus=1 --dry-run" as set_watchdog's keywords."""
    pairs = (option.removeprefix("--").partition("=") for option in options.split())
    return {name.replace("-", "_"): value if equals else True for name, equals, value in pairs}


def set_both_ways(
    device: str, options: str, trace: Path, **settings: str
) -> tuple[subprocess.CompletedProcess[str], dict[str, Any], str]:
    """The typical set to the device with watchdog-set's options: watchdog-set's
    run (traced) and its --json report, and the same call in Python, as a
    statement for a child process."""
    args = [built("WATCHDOG_SET"), "--timeout", "12.5", "--port-a", "output=0xF7", "--device", device, *options.split()]
    done = run(args, QUARLIN_TRACE=str(trace), **settings)
    report = json.loads(run([*args, "--json"], **settings).stdout)
    python_call = f"set_watchdog(WatchdogConfig('12.5', port_a='output=0xF7'), {device!r}, **{keywords(options)!r})"
    return done, report, python_call


# (simulation, device, options): how a set fails. The simulation puts index
# N on bus 0 at address N + 1.
FAILURES = [
    ("", "auto", ""),
    ("0=0x8040; 1=0x8041", "auto", ""),
    ("0=0x1234; auto=0", "auto", ""),
    ("0=0x8040,query=ACCESS_DENIED", "auto", ""),
    ("0=0x8040,query=NO_VENDOR_CONFIGURED", "auto", ""),
    ("0=0x8040,write=TIMEOUT", "auto", ""),
    ("0=0x8040,write=0xFFFFFFFF", "auto", ""),
    ("0=0x8040,write=4711", "auto", ""),
    ("0=0x8040,write=NO_VENDOR_CONFIGURED", "auto", ""),
    ("0=0x8040", "5", ""),
    ("7=0x8040,write=REJECTED", "7", ""),
    ("0=0x8040; 2=0x8041", "2", "--expect-product=0x8040"),
    ("1=0x8150", "auto", "--expect-product=32832 --dry-run"),
    ("0=0x8041", "0", "--expect-product=0x8040 --expect-bus=1 --expect-address=9"),
    ("0=0x8040; 1=0x8040", "1", "--expect-bus=0 --expect-address=1"),
    ("3=0x8040", "auto", "--expect-bus=1 --expect-address=4 --dry-run"),
    ("2=0x8040,noid", "2", "--expect-product=0x8040"),
    ("2=0x8040,query=ACCESS_DENIED", "2", "--expect-product=0x8040 --dry-run"),
    ("2=0x8040,query=NO_VENDOR_CONFIGURED", "2", "--expect-bus=0 --expect-address=3"),
    ("0=0x8040", "5", "--expect-product=0x8040"),
    ("0=0x8040,query=ACCESS_DENIED", "auto", "--expect-product=0x8040"),
    ("0=0x8040,write=TIMEOUT", "auto", "--expect-product=0x8040 --expect-bus=0 --expect-address=1"),
    # By name: no device has it, several have the serial number, the device
    # found left before the write.
    ("0=0x8040,path=1-1.4", "path:1-9", ""),
    ("0=0x8040,path=1-1.4", "path:1-", "--dry-run"),
    ("0=0x8040,serial=A1B2", "serial:a1b2", ""),
    ("0=0x8040,serial=a b; 1=0x8041,serial=a b", "serial:a b", ""),
    ("0=0x8040,serial=T1; 1=0x8041,serial=T1", "serial:T1", "--dry-run"),
    ("1=0x8040,path=2-1,write=DISCONNECTED", "path:2-1", ""),
    ("0=0x8040,serial=A1B2,write=TIMEOUT", "serial:A1B2", "--expect-product=0x8040"),
    ("0=0x8040,path=1-1.4,query=TIMEOUT", "path:1-1.4", "--expect-bus=0 --expect-address=1"),
    ("0=0x8040,path=1-1.4,query=NO_VENDOR_CONFIGURED", "auto", ""),
    # A device this process may not open: a dry run says why, and so does
    # the write it refuses.
    ("0=0x8040,open=ACCESS_DENIED", "auto", ""),
    ("0=0x8040,open=ACCESS_DENIED,path=1-1.4", "path:1-1.4", "--dry-run"),
    ("1=0x8040,open=DISCONNECTED", "1", "--dry-run"),
    ("1=0x8040,open=NO_VENDOR_CONFIGURED", "1", "--dry-run"),
    ("1=0x8040,open=ACCESS_DENIED,write=TIMEOUT", "1", "--expect-product=0x8040"),
]


@pytest.mark.parametrize("simulation, device, options", FAILURES)
def test_failures_give_watchdog_sets_messages(simulation: str, device: str, options: str, tmp_path: Path) -> None:
    settings = {"QUARLIN_SIMULATE": simulation, "QUARLIN_USB_VENDOR_FILE": str(tmp_path / "vendors")}
    cli_trace, python_trace = tmp_path / "cli.trace", tmp_path / "python.trace"
    done, report, python_call = set_both_ways(device, options, cli_trace, **settings)
    assert done.returncode == 1
    lines = [line.removeprefix("watchdog-set: ") for line in done.stderr.splitlines()]
    # What only a command line has: its --list and --device.
    lines = [line for line in lines if not line.startswith("see the devices with 'watchdog-set --list'")]
    failed = python_json(
        "import json; from quarlin.watchdog import *\n"
        f"try:\n    {python_call}\n"
        "except WatchdogError as e:\n"
        "    print(json.dumps([str(e), e.message, e.problem, e.status, e.status_name, e.device]))\n",
        QUARLIN_TRACE=str(python_trace),
        **settings,
    )
    assert isinstance(failed, list)
    assert failed[0].split("\n") == lines
    assert failed[1:3] == [report["message"], report["problem"]]
    # The failing call's status: the write's, the access check's, the
    # query's of the device found, or the lookup's; none when the query
    # named a foreign device.
    access = report["access"] if report["access"] and report["access"]["status"] != 0 else None
    call = report["write"] or access or report["query"] or report["lookup"]
    assert failed[3:5] == ([None, None] if call["status"] == 0 else [call["status"], call["statusName"]])
    assert failed[5] == report["index"]
    # The index checked is the one queried; nothing is written after a failed check.
    assert trace_lines(python_trace, "QueryDeviceInfo") == trace_lines(cli_trace, "QueryDeviceInfo")
    assert transfers(python_trace) == transfers(cli_trace)


def test_a_set_writes_what_watchdog_set_writes(tmp_path: Path) -> None:
    cli_trace, python_trace = tmp_path / "cli.trace", tmp_path / "python.trace"
    done = run([built("WATCHDOG_SET"), "--timeout", "12.5", "--port-a", "output=0xF7"],
               QUARLIN_SIMULATE="0=0x8040", QUARLIN_TRACE=str(cli_trace))
    assert done.returncode == 0, done.stderr
    result = python_json(
        "import json; from quarlin.watchdog import *\n"
        "r = set_watchdog(WatchdogConfig('12.5', port_a='output=0xF7'))\n"
        "print(json.dumps([r.written, r.product_id]))",
        QUARLIN_SIMULATE="0=0x8040", QUARLIN_TRACE=str(python_trace),
    )
    assert result == [True, 0x8040]
    assert transfers(python_trace) == transfers(cli_trace)
    # To the index "auto" was found at, not -3 again: another device could
    # have taken its place meanwhile; recorded under the binding's name.
    assert traced_writes(python_trace) == [
        "QuarlinRecordedVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, Index=0x0000, DataSize=5, "
        "Data=7D 00 01 F7 FF, Program=\"python3-quarlin\") = 0"]


# (simulation, device, options): the device is the expected one.
EXPECTATIONS_MET = [
    ("0=0x8040; 2=0x8041", "2", "--expect-product=0x8041"),
    ("0=0x8040", "auto", "--expect-product=32832 --expect-bus=0 --expect-address=1"),
    ("4=0x8150", "4", "--expect-bus=0x0 --expect-address=005 --dry-run"),
    ("1=0x1234", "1", "--expect-product=0X1234 --expect-bus=00 --expect-address=0x2"),
    ("5=0x8040; auto=5", "auto", "--expect-address=6 --expect-bus=0 --dry-run"),
    ("0=0x8040; 1=0x8040,path=1-1.4,serial=S", "path:1-1.4", "--expect-bus=0 --expect-address=2"),
    ("0=0x8040,serial=a b", "serial:a b", "--dry-run"),
    ("0=0x8040; 1=0x8041,serial=S\"1\\", "serial:S\"1\\", "--dry-run"),
    ("1=0x8040,query=TIMEOUT,path=1-2", "path:1-2", "--dry-run"),
    ("1=0x8040,query=TIMEOUT", "1", ""),
]


@pytest.mark.parametrize("simulation, device, options", EXPECTATIONS_MET)
def test_a_set_to_the_expected_device_goes_as_watchdog_sets(
    simulation: str, device: str, options: str, tmp_path: Path
) -> None:
    cli_trace, python_trace = tmp_path / "cli.trace", tmp_path / "python.trace"
    done, report, python_call = set_both_ways(device, options, cli_trace, QUARLIN_SIMULATE=simulation)
    assert done.returncode == 0, done.stderr
    result = python_json(
        "import json; from quarlin.watchdog import *\n"
        f"r = {python_call}\n"
        "print(json.dumps([r.device, r.written, r.device_text, r.changed]))",
        QUARLIN_SIMULATE=simulation, QUARLIN_TRACE=str(python_trace),
    )
    assert isinstance(result, list)
    assert report["ok"] and result[:2] == [report["index"], not report["dryRun"]]
    # Both read the record the same way: the second of watchdog-set's two
    # sets found the first's record, and so does Python after them.
    assert result[3] == report["changed"] == report["dryRun"]
    if report["dryRun"]:
        assert f"device index: {result[2]}" in done.stdout.splitlines()
    # The index is queried, once, before the record goes to it.
    assert trace_lines(python_trace, "QueryDeviceInfo") == trace_lines(cli_trace, "QueryDeviceInfo")
    assert transfers(python_trace) == transfers(cli_trace)
    queried = [line.partition(")")[0] for line in trace_lines(python_trace, "QueryDeviceInfo")]
    assert queried == [f"QueryDeviceInfo(DeviceIndex={report['index']}"]
    assert len(transfers(python_trace)) == (0 if report["dryRun"] else 1)


@pytest.mark.parametrize(
    "simulation",
    ["0=0x8040; 2=0x1234", "", "0=0x8040; 1=0x8150", "3=0x8040,query=ACCESS_DENIED; auto=3", "9=0x8040",
     "1=0x1234; auto=1", "0=0x8040,query=NO_VENDOR_CONFIGURED", "0=0x8040,noid,query=5; 4=0x8141",
     "0=0x8040,path=1-1.4,serial=A1B2; 1=0x8041,serial=a b; 2=0x1234,query=TIMEOUT,serial=x\"y; 3=0x8040,path=2-1",
     "0=0x8040,open=ACCESS_DENIED; 1=0x8041,open=DISCONNECTED,query=TIMEOUT"],
)
def test_python_m_quarlin_lists_as_watchdog_set(simulation: str, tmp_path: Path) -> None:
    settings = {"QUARLIN_SIMULATE": simulation, "QUARLIN_USB_VENDOR_FILE": str(tmp_path / "vendors")}
    cli = run([built("WATCHDOG_SET"), "--list"], **settings)
    python = run([PYTHON, "-m", "quarlin"], **settings)
    assert (python.returncode, python.stderr) == (0, "")
    assert python.stdout == cli.stdout


def test_python_m_quarlin_shows_what_each_device_was_given_as_watchdog_set(record_dir: Path) -> None:
    simulation = "0=0x8040; 1=0x8040,write=TIMEOUT; 2=0x8041; 3=0x8040; 4=0x8040"
    for device in ("0", "1", "4"):
        run([built("WATCHDOG_SET"), "--timeout", "12.5", "--port-a", "output=0xF7", "--device", device],
            QUARLIN_SIMULATE=simulation)
    # Another request, without data, through the binding; and a record
    # file that no writer writes (index 4 is at 0-5, address 5).
    python_json("import json, quarlin; print(json.dumps(quarlin.recorded_vendor_write(3, 0x2F, 1, 2, b'', 'tool')[1]))",
                QUARLIN_SIMULATE=simulation)
    (damaged,) = record_dir.glob("0-5:0:5:*[0-9]")
    damaged.write_text(damaged.read_text() + "what no writer writes\n")
    cli = run([built("WATCHDOG_SET"), "--list"], QUARLIN_SIMULATE=simulation)
    python = run([PYTHON, "-m", "quarlin"], QUARLIN_SIMULATE=simulation)
    given = [line for line in python.stdout.splitlines() if line.startswith("  given: ")]
    begins = ["7D 00 01 F7 FF (timeout 12.5 s, ports A out, B in) by watchdog-set", "7D 00 01 F7 FF (",
              "nothing recorded since it appeared", "no data (request 0x2F, value 0x0001, index 0x0002) by tool",
              f'unknown: "{damaged.name}" is malformed']
    assert len(given) == len(begins) and all(g.startswith("  given: " + b) for g, b in zip(given, begins)), given
    assert given[1].endswith(f", which failed: {quarlin.describe_status(1460)}")
    assert (python.returncode, python.stderr, python.stdout) == (0, "", cli.stdout)


def test_ctrl_c_during_a_held_write_cancels_it_and_says_nothing_was_written(tmp_path: Path) -> None:
    trace = tmp_path / "quarlin.trace"
    code = (
        "import json; from quarlin.watchdog import *\n"
        "try:\n"
        "    set_watchdog(WatchdogConfig('12.5'))\n"
        "    print(json.dumps('returned'))\n"
        "except WatchdogInterrupted as interrupt:\n"
        "    error = interrupt.error\n"
        "    print(json.dumps([interrupt.written, interrupt.result, error and error.status, error and error.message]))\n"
    )
    child = subprocess.Popen([PYTHON, "-c", code], env=child_environment(
        QUARLIN_SIMULATE="0=0x8040,hang=600000", QUARLIN_TRACE=str(trace)), stdout=subprocess.PIPE, text=True)
    try:
        # The library notes the hang as the write starts waiting.
        while not any("the write hangs" in line for line in (trace.read_text().splitlines() if trace.exists() else [])):
            assert child.poll() is None, "the set ended before its write was held"
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 0
    assert json.loads(out.splitlines()[-1]) == [False, None, 1117, "Error 1117 setting watchdog config."]
    assert transfers(trace)[-1].endswith(" = 1117")
