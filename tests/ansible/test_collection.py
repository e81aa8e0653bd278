"""The collection watchdog_sample.watchdog with ansible-core, offline:
ansible-doc renders the module, a playbook sets four local hosts (two
devices take the record, one times out, one may not be opened), changes
nothing when run again but on a host whose device was plugged in again,
and check mode writes nothing, predicts changed from the record, shows the
recorded and the new record with --diff and fails the host whose write
could not succeed; the same on three line PCs whose devices hang on an
emulated USB bus, replugged and unplugged between runs."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest

from quarlin._constants import DEVICE_VALUES, SONAME

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from emulated_bus import BusUnavailable, EmulatedBus  # noqa: E402

HERE = Path(__file__).resolve().parent
COLLECTIONS = HERE.parent.parent / "ansible"
MODULE = "watchdog_sample.watchdog.watchdog_config"
WRITE = ("QuarlinRecordedVendorWrite(DeviceIndex={}, Request=0x2E, Value=0x0000, Index=0x0000, DataSize=5, "
         'Data=7D 00 01 F7 FF, Program="ansible")')
# The record's control transfer, as the emulated bus logs it.
BUS_SETUP = "40 2E 00 00 00 00 05 00"
WRITE_CALLS = ("GenericVendorWrite(", "QuarlinRecordedVendorWrite(")
TIMEOUT_MESSAGE = (
    "Error 1460 setting watchdog config. device index 0: 1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)"
)


def ansible(tool: str, args: list[str], tmp_path: Path, **settings: str) -> subprocess.CompletedProcess[str]:
    """The tool run offline on this machine, the library's records in a
    directory of the test's own unless settings name another."""
    records = tmp_path / "records"
    records.mkdir(exist_ok=True)
    environment = {k: v for k, v in os.environ.items() if not k.startswith(("QUARLIN_", "ANSIBLE_"))}
    environment["QUARLIN_RECORD_DIR"] = str(records)
    environment |= {
        "ANSIBLE_COLLECTIONS_PATH": str(COLLECTIONS),
        "ANSIBLE_HOME": str(tmp_path / "home"),
        "ANSIBLE_LOCAL_TEMP": str(tmp_path / "local-tmp"),
        "ANSIBLE_REMOTE_TMP": str(tmp_path / "remote-tmp"),
        "ANSIBLE_CONFIG": str(tmp_path / "none.cfg"),
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_RETRY_FILES_ENABLED": "0",
        "ANSIBLE_PYTHON_INTERPRETER": "/usr/bin/python3",
    }
    environment |= settings
    return subprocess.run([tool, *args], env=environment, cwd=tmp_path, capture_output=True, text=True, timeout=200)


def test_ansible_doc_renders_the_module(tmp_path: Path) -> None:
    text = ansible("ansible-doc", ["-t", "module", MODULE], tmp_path)
    assert text.returncode == 0, text.stderr
    for heading in ("OPTIONS", "EXAMPLES:", "RETURN VALUES:", "= timeout", "- port_a", "- port_b", "- device"):
        assert heading in text.stdout
    assert text.stderr == ""
    described = ansible("ansible-doc", ["--json", "-t", "module", MODULE], tmp_path)
    doc = json.loads(described.stdout)[MODULE]
    assert sorted(doc["doc"]["options"]) == [
        "device", "expect_address", "expect_bus", "expect_product", "port_a", "port_b", "timeout"]
    assert {k: doc["doc"]["options"][k].get("default") for k in ("device", "port_a", "port_b")} == {
        "device": "auto", "port_a": "input", "port_b": "input"}
    assert {"device", "record", "recorded", "record_not_kept", "status", "status_name", "written"} <= set(doc["return"])
    assert doc["examples"].count(MODULE) == 4


def recap(output: str) -> dict[str, dict[str, int]]:
    hosts = {}
    for host, counts in re.findall(r"^(\S+)\s+: (ok=.*)$", output.split("PLAY RECAP", 1)[1], flags=re.M):
        hosts[host] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", counts)}
    return hosts


HOSTS = ("line1-pc", "line2-pc", "line3-pc", "line4-pc")


def play(tmp_path: Path, *options: str) -> tuple[subprocess.CompletedProcess[str], dict[str, dict[str, int]]]:
    """The playbook on the fleet; each host's trace of this run in traces/,
    its records in records/HOST, kept from run to run of a test."""
    traces, records = tmp_path / "traces", tmp_path / "records"
    shutil.rmtree(traces, ignore_errors=True)
    traces.mkdir()
    for host in HOSTS:
        (records / host).mkdir(parents=True, exist_ok=True)
    done = ansible(
        "ansible-playbook",
        ["-i", str(HERE / "fleet.yml"), str(HERE / "watchdog.yml"), "-e", f"trace_dir={traces}",
         "-e", f"record_dir={records}", *options],
        tmp_path,
    )
    assert "PLAY RECAP" in done.stdout, done.stdout + done.stderr
    return done, recap(done.stdout)


def traced_writes(trace: Path) -> list[str]:
    """The writes in a trace, recorded or not, without what a recorded one
    says of the record before it and of its keeping."""
    lines = trace.read_text().splitlines() if trace.exists() else []
    return [line.partition(" Before: ")[0].partition(" NotKept=")[0] for line in lines if line.startswith(WRITE_CALLS)]


def writes(tmp_path: Path, host: str) -> list[str]:
    return traced_writes(tmp_path / "traces" / f"{host}.trace")


def fatal(output: str, host: str) -> dict[str, object]:
    failed = re.search(rf"^fatal: \[{host}\]: FAILED! => (\{{.*\}})$", output, flags=re.M)
    assert failed is not None, output
    result = json.loads(failed.group(1))
    assert isinstance(result, dict)
    return result


def test_the_fleet_sets_two_and_reports_the_others(tmp_path: Path) -> None:
    done, hosts = play(tmp_path)
    assert done.returncode == 2, done.stdout + done.stderr
    assert {h: (c["ok"], c["changed"], c["failed"]) for h, c in hosts.items()} == {
        "line1-pc": (1, 1, 0), "line2-pc": (1, 1, 0), "line3-pc": (0, 0, 1), "line4-pc": (0, 0, 1)}
    result = fatal(done.stdout, "line3-pc")
    assert result["msg"] == TIMEOUT_MESSAGE
    assert (result["status"], result["status_name"], result["record"]) == (1460, "QUARLIN_ERROR_TIMEOUT", "7D 00 01 F7 FF")
    denied = fatal(done.stdout, "line4-pc")
    assert (denied["status"], denied["device"], denied["device_name"]) == (5, 1, "serial:L4")
    assert isinstance(denied["access"], str) and denied["access"].startswith("simulated: opening gives")
    assert isinstance(denied["msg"], str) and denied["msg"].endswith(denied["access"])
    # line2-pc names its device by the socket: index 3, the only one there.
    assert writes(tmp_path, "line1-pc") == [WRITE.format(0) + " = 0"]
    assert writes(tmp_path, "line2-pc") == [WRITE.format(3) + " = 0"]
    assert writes(tmp_path, "line3-pc") == [WRITE.format(0) + " = 1460"]
    assert writes(tmp_path, "line4-pc") == [WRITE.format(1) + " = 5"]


def counts(hosts: dict[str, dict[str, int]]) -> dict[str, tuple[int, int, int]]:
    return {host: (c["ok"], c["changed"], c["failed"]) for host, c in hosts.items()}


def test_a_second_run_changes_nothing_and_a_replugged_device_is_changed_again(tmp_path: Path) -> None:
    play(tmp_path)
    done, hosts = play(tmp_path)
    assert counts(hosts) == {
        "line1-pc": (1, 0, 0), "line2-pc": (1, 0, 0), "line3-pc": (0, 0, 1), "line4-pc": (0, 0, 1)}, done.stdout
    # The record is sent all the same.
    assert writes(tmp_path, "line1-pc") == [WRITE.format(0) + " = 0"]
    # line2-pc's device, plugged in again into its socket, got index 5: a
    # new appearance, of which nothing is recorded.
    replugged = tmp_path / "replugged.yml"
    replugged.write_text('all:\n  hosts:\n    line2-pc:\n      quarlin_simulate: "0=0x1234; 5=0x8141,path=1-1.4"\n')
    done, hosts = play(tmp_path, "-i", str(replugged))
    assert counts(hosts) == {
        "line1-pc": (1, 0, 0), "line2-pc": (1, 1, 0), "line3-pc": (0, 0, 1), "line4-pc": (0, 0, 1)}, done.stdout
    assert writes(tmp_path, "line2-pc") == [WRITE.format(5) + " = 0"]


BUS_HOSTS = {"bus1-pc": "1", "bus2-pc": "2", "bus3-pc": "3"}


@pytest.fixture
def bus(tmp_path: Path) -> Iterator[EmulatedBus]:
    """Three devices on an emulated bus, one for each line PC of BUS_HOSTS,
    named after its host, at the port the host names."""
    program = os.environ.get("WATCHDOG_TEST_EMULATED_USB_BUS")
    if not program:
        pytest.fail("WATCHDOG_TEST_EMULATED_USB_BUS is not set: run this test through ctest (ctest -R python.ansible)")
    (tmp_path / "bus").mkdir()
    try:
        emulated = EmulatedBus(program, str(tmp_path / "bus"))
    except BusUnavailable as unavailable:
        pytest.skip(str(unavailable))
    try:
        for host, port in BUS_HOSTS.items():
            emulated.plug(host, 1, port)
        yield emulated
    finally:
        emulated.stop()


def play_on_bus(bus: EmulatedBus, tmp_path: Path, *options: str) -> tuple[subprocess.CompletedProcess[str],
                                                                           dict[str, dict[str, int]]]:
    inventory = tmp_path / "bus-hosts.yml"
    hosts = "".join(f"    {host}:\n      watchdog_device: path:1-{port}\n" for host, port in BUS_HOSTS.items())
    inventory.write_text("all:\n  hosts:\n" + hosts + "  vars:\n    ansible_connection: local\n")
    environment = bus.environment()
    # One host at a time: libusb processes started at once under one
    # umockdev bed can collide on its uevent socket, and one of them then
    # cannot start libusb, which no real bus does.
    done = ansible(
        "ansible-playbook",
        ["--forks", "1", "-i", str(inventory), str(HERE / "bus.yml"), "-e", f"umockdev_preload={environment['LD_PRELOAD']}",
         "-e", f"umockdev_dir={environment['UMOCKDEV_DIR']}", "-e", f"record_dir={tmp_path / 'records'}", *options],
        tmp_path,
    )
    assert "PLAY RECAP" in done.stdout, done.stdout + done.stderr
    return done, recap(done.stdout)


def test_on_a_usb_bus_a_second_run_is_quiet_and_check_mode_shows_what_would_change(
    bus: EmulatedBus, tmp_path: Path
) -> None:
    record = f"{BUS_SETUP}|7D 00 01 F7 FF"
    done, hosts = play_on_bus(bus, tmp_path)
    assert counts(hosts) == {host: (1, 1, 0) for host in BUS_HOSTS}, done.stdout
    done, hosts = play_on_bus(bus, tmp_path)
    assert counts(hosts) == {host: (1, 0, 0) for host in BUS_HOSTS}, done.stdout
    # bus2-pc's device plugged in again: a new address, a new appearance.
    bus.unplug("bus2-pc")
    bus.plug("bus2-pc", 1, "2")
    done, hosts = play_on_bus(bus, tmp_path)
    assert counts(hosts) == {"bus1-pc": (1, 0, 0), "bus2-pc": (1, 1, 0), "bus3-pc": (1, 0, 0)}, done.stdout
    # The device cannot be read back: every run wrote to every device.
    assert {host: bus.transfers(host) for host in BUS_HOSTS} == {host: [record] * 3 for host in BUS_HOSTS}

    # Check mode, bus1-pc's device replugged and bus3-pc's gone: bus1-pc
    # would change from nothing, bus2-pc would not, bus3-pc cannot be written.
    bus.unplug("bus1-pc")
    bus.plug("bus1-pc", 1, "1")
    bus.unplug("bus3-pc")
    done, hosts = play_on_bus(bus, tmp_path, "--check", "--diff")
    assert counts(hosts) == {"bus1-pc": (1, 1, 0), "bus2-pc": (1, 0, 0), "bus3-pc": (0, 0, 1)}, done.stdout
    assert fatal(done.stdout, "bus3-pc")["msg"] == "no device has the port path 1-3"
    shown = shown_diffs(done.stdout)
    assert list(shown) == ["bus1-pc"], done.stdout
    assert re.fullmatch(diff(r"0 (path:1-1: product ID 0x8040, path 1-1)", "nothing recorded since it appeared"),
                        shown["bus1-pc"]), shown["bus1-pc"]
    assert {host: len(bus.transfers(host)) for host in BUS_HOSTS} == {host: 3 for host in BUS_HOSTS}


def diffs(output: str) -> dict[str, list[str]]:
    """The diff shown before each host's result line, by host."""
    shown: dict[str, list[str]] = {}
    lines: list[str] = []
    for line in output.splitlines():
        result = re.match(r"^(?:ok|changed|fatal): \[([^]]+)\]", line)
        if result is not None:
            if lines:
                shown[result.group(1)] = lines
            lines = []
        elif line.startswith(("--- ", "+++ ", "@@ ", "-", "+")):
            lines.append(line)
    return shown


SENT = "7D 00 01 F7 FF (timeout 12.5 s, ports A out, B in)"
AT = r" at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def diff(device: str, before: str) -> str:
    """A pattern of the diff check mode shows for a device, its before a pattern too."""
    lines = [f"--- before: the host's record of device {device}", "+++ after: the record check mode would send",
             "@@ -1 +1 @@"]
    return "\n".join([*map(re.escape, lines), f"-{before}", re.escape(f"+{SENT}")])


def shown_diffs(output: str) -> dict[str, str]:
    return {host: "\n".join(lines) for host, lines in diffs(output).items()}


def test_check_mode_writes_nothing_and_fails_the_host_that_may_not_open_its_device(tmp_path: Path) -> None:
    done, hosts = play(tmp_path, "--check", "--diff")
    assert done.returncode == 2, done.stdout + done.stderr
    # line3-pc's device only times out once written to: nothing tells that before.
    assert {h: (c["changed"], c["failed"]) for h, c in hosts.items()} == {
        "line1-pc": (1, 0), "line2-pc": (1, 0), "line3-pc": (1, 0), "line4-pc": (0, 1)}
    denied = fatal(done.stdout, "line4-pc")
    assert (denied["status"], denied["device"], "written" in denied) == (5, 1, False)
    assert isinstance(denied["access"], str) and denied["access"].startswith("simulated: opening gives")
    for host in hosts:
        assert writes(tmp_path, host) == []
    nothing, auto = "nothing recorded since it appeared", "0 (auto: product ID 0x8040, path 0-1)"
    shown = shown_diffs(done.stdout)
    assert sorted(shown) == ["line1-pc", "line2-pc", "line3-pc"], done.stdout
    for host, device in (("line1-pc", auto), ("line2-pc", "3 (path:1-1.4: product ID 0x8141, path 1-1.4)"),
                         ("line3-pc", auto)):
        assert re.fullmatch(diff(device, nothing), shown[host]), shown[host]
    # Once the fleet is set, only the host whose write failed would change.
    play(tmp_path)
    done, hosts = play(tmp_path, "--check", "--diff")
    assert counts(hosts) == {
        "line1-pc": (1, 0, 0), "line2-pc": (1, 0, 0), "line3-pc": (1, 1, 0), "line4-pc": (0, 0, 1)}, done.stdout
    failed = re.escape(f"{SENT} by ansible (uid {os.getuid()})") + AT + re.escape(
        f", which failed: {TIMEOUT_MESSAGE.rpartition(': ')[2]}")
    shown = shown_diffs(done.stdout)
    assert list(shown) == ["line3-pc"] and re.fullmatch(diff(auto, failed), shown["line3-pc"]), done.stdout
    for host in hosts:
        assert writes(tmp_path, host) == []


# module arguments, simulation: what the task returns.
TASKS = [
    ("timeout=60 port_b=output=low device=2", "2=0x8040",
     {"changed": True, "device": 2, "product_id": 0x8040, "record": "58 02 02 FF 00", "status": 0,
      "status_name": "QUARLIN_SUCCESS", "written": True, "recorded": "nothing recorded since it appeared",
      "record_not_kept": None}),
    ("timeout=12.5 port_a=output=0xF7", "1=0x8150",
     {"changed": True, "device": 1, "device_name": "auto", "device_text": "1 (auto: product ID 0x8150, path 0-2)",
      "record": "7D 00 01 F7 FF"}),
    ("timeout=12.5", "",
     {"failed": True, "status": 1168, "status_name": "QUARLIN_ERROR_NO_COMPATIBLE_DEVICE",
      "msg": "cannot use the automatic index (-3): 1168 QUARLIN_ERROR_NO_COMPATIBLE_DEVICE "
             "(index -3: no compatible device is connected)"}),
    ("timeout=12.5", "0=0x1234; auto=0",
     {"failed": True, "status": None,
      "msg": "cannot use the automatic index (-3): it stands for product ID 0x1234, which is not compatible"}),
    ("timeout=12.55", "0=0x8040",
     {"failed": True, "msg": 'timeout "12.55": expected seconds from 0 to 6553.5 with at most one decimal, '
                             "e.g. 0, 12.5 or 60"}),
    ("timeout=1 port_a=output=0x100", "0=0x8040",
     {"failed": True, "msg": 'port_a "output=0x100": expected input or output=LEVELS, LEVELS being hexadecimal '
                             "0x00 to 0xFF, binary 0b00000000 to 0b11111111, high or low"}),
    ("timeout=1 device=32", "0=0x8040",
     {"failed": True, "msg": 'device "32": expected auto, a device index from 0 to 31, path:PORT-PATH (e.g. '
                             "path:1-1.4) or serial:SERIAL-NUMBER"}),
    ("port_a=input", "0=0x8040", {"failed": True, "msg": "missing required arguments: timeout"}),
    # As the task wrote it, as watchdog-set reads it: 010 is 10 s, 1:30 no timeout.
    ("timeout=010", "0=0x8040", {"changed": True, "record": "64 00 00 FF FF"}),
    ("timeout=1:30", "0=0x8040",
     {"failed": True, "msg": 'timeout "1:30": expected seconds from 0 to 6553.5 with at most one decimal, '
                             "e.g. 0, 12.5 or 60"}),
    # The simulation puts index N on bus 0 at address N + 1.
    ("timeout=60 device=1 expect_product=0x8040 expect_bus=0 expect_address=2", "0=0x8040; 1=0x8040",
     {"changed": True, "device": 1, "written": True, "status": 0}),
    ("timeout=60 device=1 expect_bus=0 expect_address=1", "0=0x8040; 1=0x8040",
     {"failed": True, "device": 1, "status": None, "problem": None,
      "msg": "device index 1 is not the expected device: bus 0, address 2, expected bus 0, address 1; nothing written"}),
    ("timeout=60 expect_product=32833", "0=0x8040",
     {"failed": True, "device": 0, "status": None,
      "msg": "device index 0 is not the expected device: product ID 0x8040, expected 0x8041; nothing written"}),
    ("timeout=60 device=3 expect_product=0x8040", "0=0x8040",
     {"failed": True, "device": None, "status": 2, "status_name": "QUARLIN_ERROR_NO_DEVICE",
      "msg": "no device at index 3"}),
    ("timeout=60 expect_bus=0", "0=0x8040", {"failed": True, "msg": "expect_bus needs expect_address too"}),
    # By name: found once, the record to the index found.
    ("timeout=60 device=path:1-1.4", "0=0x8040; 1=0x8040,path=1-1.4,serial=S1",
     {"changed": True, "device": 1, "device_name": "path:1-1.4", "port_path": "1-1.4", "serial_number": "S1",
      "written": True}),
    ("timeout=60 device=serial:S1 expect_bus=0 expect_address=2", "0=0x8040; 1=0x8040,path=1-1.4,serial=S1",
     {"changed": True, "device": 1, "device_name": "serial:S1", "port_path": "1-1.4", "written": True}),
    ("timeout=60 device=auto", "2=0x8040", {"changed": True, "device": 2, "port_path": "0-3", "serial_number": ""}),
    ("timeout=60 device=serial:S2", "0=0x8040; 1=0x8040,serial=S1",
     {"failed": True, "device": None, "device_name": "serial:S2", "status": 2,
      "msg": "no device has the serial number S2"}),
    ("timeout=60 device=path:1-1.x", "0=0x8040",
     {"failed": True, "msg": f'device "path:1-1.x": expected {DEVICE_VALUES}'}),
    ("timeout=60 expect_product=0x10000", "0=0x8040",
     {"failed": True, "msg": 'expect_product "0x10000": expected a product ID, 0x0000 to 0xFFFF or decimal, '
                             "e.g. 0x8040 or 32832"}),
]


def ad_hoc(
    arguments: str, tmp_path: Path, *options: str, **settings: str
) -> tuple[subprocess.CompletedProcess[str], dict[str, object]]:
    """One task on this machine; its result as "localhost | FAILED! => {...}" shows it."""
    done = ansible("ansible", ["all", "-i", "localhost,", "-c", "local", "-m", MODULE, "-a", arguments, *options],
                   tmp_path, **settings)
    shown = re.search(r"^localhost \| ([A-Z!]+) => (\{.*)", done.stdout, flags=re.M | re.S)
    assert shown is not None, done.stdout + done.stderr
    result = json.loads(shown.group(2))
    assert isinstance(result, dict)
    # The heading says what the shown result leaves out.
    result.setdefault("failed", shown.group(1) == "FAILED!")
    return done, result


@pytest.mark.parametrize("arguments, simulation, expected", TASKS)
def test_a_task_returns_the_device_the_record_and_the_status(
    arguments: str, simulation: str, expected: dict[str, object], tmp_path: Path
) -> None:
    done, result = ad_hoc(arguments, tmp_path, QUARLIN_SIMULATE=simulation)
    assert done.returncode == (2 if expected.get("failed") else 0), done.stdout + done.stderr
    assert {k: result.get(k) for k in expected} == expected


def test_a_write_whose_record_cannot_be_kept_is_made_and_says_why(tmp_path: Path) -> None:
    trace = tmp_path / "quarlin.trace"
    missing = tmp_path / "no-records"
    for _ in range(2):
        done, result = ad_hoc("timeout=12.5 port_a=output=0xF7", tmp_path, QUARLIN_SIMULATE="0=0x8040",
                              QUARLIN_RECORD_DIR=str(missing), QUARLIN_TRACE=str(trace))
        assert done.returncode == 0, done.stdout + done.stderr
        # Nothing recorded, so the second is a change too.
        assert {k: result.get(k) for k in ("changed", "written", "recorded", "record_not_kept")} == {
            "changed": True, "written": True, "recorded": "nothing recorded since it appeared",
            "record_not_kept": f'the record directory "{missing}" is missing'}
    assert traced_writes(trace) == [WRITE.format(0) + " = 0"] * 2


@pytest.mark.parametrize("address, failed", [(2, False), (1, True)])
def test_check_mode_checks_the_expected_device(address: int, failed: bool, tmp_path: Path) -> None:
    trace = tmp_path / "quarlin.trace"
    done, result = ad_hoc(f"timeout=60 device=1 expect_bus=0 expect_address={address}", tmp_path, "--check",
                          QUARLIN_SIMULATE="1=0x8040", QUARLIN_TRACE=str(trace))
    assert done.returncode == (2 if failed else 0), done.stdout + done.stderr
    assert (result["failed"], result.get("written")) == ((True, None) if failed else (False, False))
    lines = trace.read_text().splitlines()
    assert [line.partition(")")[0] for line in lines if line.startswith("QueryDeviceInfo(")] == [
        "QueryDeviceInfo(DeviceIndex=1"]
    assert traced_writes(trace) == []


# simulation, device: what check mode finds (None: the write could succeed).
CHECKS = [
    ("0=0x8040,path=1-1.4", "path:1-1.4", None),
    ("0=0x8040,write=TIMEOUT", "auto", None),  # nothing tells that before the write
    ("", "auto", "QUARLIN_ERROR_NO_COMPATIBLE_DEVICE"),
    ("0=0x8040", "path:1-1.4", "QUARLIN_ERROR_NO_DEVICE"),
    ("0=0x8040,open=ACCESS_DENIED", "auto", "QUARLIN_ERROR_ACCESS_DENIED"),
    ("0=0x8040,open=ACCESS_DENIED,path=2-1", "path:2-1", "QUARLIN_ERROR_ACCESS_DENIED"),
    ("0=0x8040,query=NO_VENDOR_CONFIGURED", "auto", "QUARLIN_ERROR_NO_VENDOR_CONFIGURED"),
]


@pytest.mark.parametrize("simulation, device, failure", CHECKS)
def test_check_mode_fails_a_host_whose_write_could_not_succeed(
    simulation: str, device: str, failure: str | None, tmp_path: Path
) -> None:
    trace = tmp_path / "quarlin.trace"
    done, result = ad_hoc(f"timeout=60 device={device}", tmp_path, "--check", QUARLIN_SIMULATE=simulation,
                          QUARLIN_TRACE=str(trace))
    assert done.returncode == (0 if failure is None else 2), done.stdout + done.stderr
    assert (result["failed"], result.get("written"), result.get("status_name")) == (
        (False, False, None) if failure is None else (True, None, failure))
    if failure == "QUARLIN_ERROR_ACCESS_DENIED":
        assert isinstance(result["access"], str) and result["access"].startswith("simulated: opening gives")
        assert isinstance(result["msg"], str) and result["msg"].endswith(result["access"])
    elif failure == "QUARLIN_ERROR_NO_VENDOR_CONFIGURED":
        assert isinstance(result["problem"], str) and result["problem"].startswith("no USB vendor ID is configured")
    assert traced_writes(trace) == []


def test_without_the_binding_the_task_says_what_to_install(tmp_path: Path) -> None:
    # A Python that finds no quarlin: isolated mode ignores PYTHONPATH.
    if subprocess.run(["/usr/bin/python3", "-I", "-c", "import quarlin"], capture_output=True).returncode == 0:
        pytest.skip("python3-quarlin is installed on this machine")
    done, result = ad_hoc("timeout=1", tmp_path, "-e", "ansible_python_interpreter='/usr/bin/python3 -I'")
    assert done.returncode == 2
    assert result["msg"].startswith("the Python binding quarlin is not installed on this host (install python3-quarlin)")


YAML_NUMBER_HINT = "which YAML may have read otherwise than written (010 as 8, 1:30 as 90): quote it"


@pytest.mark.parametrize("written, read", [("010", 8), ("1:30", 90), ("12.5", 12.5), ("60", 60)])
def test_a_yaml_number_as_timeout_is_refused_with_the_hint_to_quote_it(written: str, read: object,
                                                                       tmp_path: Path) -> None:
    # In a playbook, where YAML 1.1 reads the value before the module does.
    playbook = tmp_path / "number.yml"
    playbook.write_text(f"- hosts: all\n  gather_facts: false\n  tasks:\n    - {MODULE}:\n        timeout: {written}\n")
    trace = tmp_path / "quarlin.trace"
    done = ansible("ansible-playbook", ["-i", "localhost,", "-c", "local", str(playbook)], tmp_path,
                   QUARLIN_SIMULATE="0=0x8040", QUARLIN_TRACE=str(trace))
    assert done.returncode == 2, done.stdout + done.stderr
    assert fatal(done.stdout, "localhost")["msg"] == (
        f"timeout {read!r} is a YAML number, {YAML_NUMBER_HINT}, e.g. timeout: \"12.5\"")
    assert traced_writes(trace) == []


# device as written in a playbook: the number YAML made of it when the task
# is refused with the hint to quote the name, else the index written to.
YAML_DEVICES = [
    ("010", 8, None),
    ("10", 10, None),  # as written, but 012 would be 10 too
    ("1:30", 90, None),  # base 60
    ("8", 8, None),
    ("7", None, 7),  # octal and decimal agree below 8, and base 60 gives no such number
    ("07", None, 7),
    ("0", None, 0),
    ('"010"', None, 10),
    ('"10"', None, 10),
    # From the inventory: a number there was read by YAML too.
    ('"{{ listed_number }}"', 10, None),
    ('"{{ listed_text }}"', None, 10),
]


@pytest.mark.parametrize("written, refused, index", YAML_DEVICES)
def test_a_yaml_number_as_device_is_taken_only_where_no_reading_changes_it(
    written: str, refused: int | None, index: int | None, tmp_path: Path
) -> None:
    playbook = tmp_path / "device.yml"
    playbook.write_text(f"- hosts: all\n  gather_facts: false\n  vars:\n    listed_number: 10\n    listed_text: \"10\"\n"
                        f"  tasks:\n    - {MODULE}:\n        timeout: \"1\"\n        device: {written}\n")
    trace = tmp_path / "quarlin.trace"
    done = ansible("ansible-playbook", ["-i", "localhost,", "-c", "local", str(playbook)], tmp_path,
                   QUARLIN_SIMULATE="0=0x8040; 7=0x8040; 8=0x8040; 10=0x8040", QUARLIN_TRACE=str(trace))
    written_to = [line.partition(",")[0] for line in traced_writes(trace)]
    if refused is not None:
        assert done.returncode == 2, done.stdout + done.stderr
        assert fatal(done.stdout, "localhost")["msg"] == (
            f"device {refused} is a YAML number, which YAML may have read otherwise than written "
            '(010 as 8, 1:30 as 90): quote the name, e.g. device: "10"')
        assert written_to == []
    else:
        assert done.returncode == 0, done.stdout + done.stderr
        assert written_to == [f"QuarlinRecordedVendorWrite(DeviceIndex={index}"]


def test_a_library_without_the_calls_fails_the_task_naming_them(tmp_path: Path) -> None:
    (tmp_path / "stand_in.c").write_text("unsigned GetDevices(void) { return 0; }\n")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(tmp_path / SONAME), str(tmp_path / "stand_in.c")], check=True)
    done, result = ad_hoc("timeout=1", tmp_path, LD_LIBRARY_PATH=str(tmp_path))
    assert done.returncode == 2, done.stdout + done.stderr
    assert result["failed"] is True and "Traceback" not in done.stdout + done.stderr
    assert result["msg"] == (f"the device library {SONAME} that is loaded lacks QueryDeviceInfo, GenericVendorWrite, "
                             "QuarlinVersion: it is not libquarlin1, or a damaged copy of it (reinstall libquarlin1)")
