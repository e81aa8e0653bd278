"""The binding on an emulated USB bus (umockdev, through the helper
testbed_run): the record reaching the device as one control transfer and
recorded on the host, a
stall raised as status 31, the interpreter lock given up while a
transfer is in flight, and the device's names and the reason it may not
be opened as the USB backend gives them."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

from conftest import PYTHON, built, run

WRITE_SETUP = "40 2E 00 00 00 00 05 00"


def beside_device(argv: list[str], transfers: Path, tmp_path: Path, *options: str, **settings: str) -> str:
    """Runs a program beside one emulated device; what it printed."""
    done = run(
        [built("UMOCKDEV_WRAPPER"), built("WATCHDOG_TEST_TESTBED_RUN"), "--transfers", str(transfers), *options,
         "--", *argv],
        QUARLIN_USB_VENDOR_FILE=str(tmp_path / "vendors"),
        **settings,
    )
    if done.returncode == 77:
        pytest.skip(done.stderr.strip())
    assert done.returncode == 0, done.stderr
    return done.stdout


def on_bed(code: str, tmp_path: Path, *options: str, **settings: str) -> tuple[list[str], dict[str, object]]:
    """Runs code beside one emulated device; its transfers and the JSON
    object the code printed last."""
    transfers = tmp_path / "transfers"
    output = beside_device([PYTHON, "-c", code], transfers, tmp_path, *options, **settings)
    result = json.loads(output.splitlines()[-1])
    assert isinstance(result, dict)
    return transfers.read_text().splitlines(), result


def test_the_record_reaches_the_device(tmp_path: Path) -> None:
    transfers, result = on_bed(
        "import json, quarlin; from quarlin.watchdog import *\n"
        "info = quarlin.query_device_info(quarlin.AUTO_DEVICE_INDEX)\n"
        "r = set_watchdog(WatchdogConfig('12.5', port_a='output=0xF7'))\n"
        "again = set_watchdog(WatchdogConfig('12.5', port_a='output=0xF7'))\n"
        "print(json.dumps({'devices': quarlin.get_devices(), 'vendor': info.vendor_id, 'product': info.product_id,"
        " 'written': r.written, 'changed': [r.changed, again.changed], 'kept': [r.record_not_kept,"
        " again.record_not_kept]}))",
        tmp_path,
    )
    # Recorded for the USB device as for a simulated one: the second set
    # found the first's record, which counts (this user may write the node).
    assert result == {"devices": [0], "vendor": 0x1234, "product": 0x8040, "written": True, "changed": [True, False],
                      "kept": ["", ""]}
    assert transfers == [f"{WRITE_SETUP}|7D 00 01 F7 FF"] * 2


def test_a_stall_raises_status_31(tmp_path: Path) -> None:
    transfers, result = on_bed(
        "import json, quarlin\n"
        "try:\n"
        "    quarlin.generic_vendor_write(0, 0x2E, 0, 0, bytes.fromhex('7D 00 01 F7 FF'))\n"
        "    print('{}')\n"
        "except quarlin.QuarlinError as e:\n"
        "    print(json.dumps({'status': e.status, 'name': e.name, 'text': str(e)}))",
        tmp_path,
        "--answer",
        "stall",
    )
    assert result == {
        "status": 31,
        "name": "QUARLIN_ERROR_REJECTED",
        "text": "31 QUARLIN_ERROR_REJECTED (the device rejected the request (a stall))",
    }
    assert transfers == [f"{WRITE_SETUP}|7D 00 01 F7 FF"]


def test_no_vendor_gives_the_advice_first(tmp_path: Path) -> None:
    transfers, result = on_bed(
        "import json; from quarlin.watchdog import *\n"
        "try:\n"
        "    set_watchdog(WatchdogConfig('12.5'))\n"
        "except WatchdogError as e:\n"
        "    print(json.dumps({'lines': str(e).split('\\n'), 'status': e.status_name}))",
        tmp_path,
        QUARLIN_USB_VENDORS="",
    )
    assert result["status"] == "QUARLIN_ERROR_NO_VENDOR_CONFIGURED"
    lines = result["lines"]
    assert isinstance(lines, list) and len(lines) == 2
    assert lines[0].startswith("no USB vendor ID is configured") and str(tmp_path / "vendors") in lines[0]
    assert lines[1].startswith("cannot use the automatic index (-3): 536870914 QUARLIN_ERROR_NO_VENDOR_CONFIGURED")
    assert transfers == []


def test_the_lock_is_given_up_during_a_transfer(tmp_path: Path) -> None:
    """The device holds the transfer until this interpreter's main thread
    has seen it arrive, which it can only while the writing thread is in
    the library; then the device accepts it."""
    arrived, release = tmp_path / "arrived", tmp_path / "release"
    transfers, result = on_bed(
        "import json, os, threading, time, quarlin\n"
        "outcome = []\n"
        "def write():\n"
        "    try:\n"
        "        quarlin.generic_vendor_write(0, 0x2E, 0, 0, bytes.fromhex('7D 00 01 F7 FF'))\n"
        "        outcome.append(0)\n"
        "    except quarlin.QuarlinError as e:\n"
        "        outcome.append(e.status)\n"
        "writer = threading.Thread(target=write)\n"
        "writer.start()\n"
        f"while not os.path.exists({str(arrived)!r}) and writer.is_alive():\n"
        "    time.sleep(0.005)\n"
        "inside = writer.is_alive() and not outcome\n"
        f"open({str(release)!r}, 'w').close()\n"
        "writer.join()\n"
        "print(json.dumps({'seen_inside': inside, 'outcome': outcome}))",
        tmp_path,
        "--answer", "hold", "--arrived", str(arrived), "--release", str(release),
        # Longer than any wait here: only the release ends the transfer.
        QUARLIN_USB_TIMEOUT_MS="60000",
    )
    assert result == {"seen_inside": True, "outcome": [0]}
    assert transfers == [f"{WRITE_SETUP}|7D 00 01 F7 FF"]


NAMES_AND_ACCESS = (
    "import json, quarlin; from quarlin.watchdog import *\n"
    "info = quarlin.query_device_info(0)\n"
    "found = [quarlin.find_device(n) for n in ('serial:A1B2', 'path:' + info.port_path, 'auto')]\n"
    "outcomes = []\n"
    "for dry_run in (True, False):\n"
    "    try:\n"
    "        r = set_watchdog(WatchdogConfig('12.5'), 'serial:A1B2', dry_run=dry_run)\n"
    "        outcomes.append([r.written, r.port_path, r.serial_number])\n"
    "    except WatchdogError as e:\n"
    "        outcomes.append([e.status, e.access])\n"
    "print(json.dumps({'path': info.port_path, 'serial': info.serial_number, 'access': info.access, 'found': found,"
    " 'outcomes': outcomes}))"
)


def test_the_names_come_from_the_bus_and_the_device_may_be_opened(tmp_path: Path) -> None:
    transfers, result = on_bed(NAMES_AND_ACCESS, tmp_path, "--serial", "A1B2")
    path = result["path"]
    assert isinstance(path, str) and path.endswith("-1"), path  # port 1 of its bus
    assert (result["serial"], result["access"], result["found"]) == ("A1B2", None, [0, 0, 0])
    assert result["outcomes"] == [[False, path, "A1B2"], [True, path, "A1B2"]]
    assert transfers == [f"{WRITE_SETUP}|7D 00 00 FF FF"]


def test_a_device_that_may_not_be_opened_is_told_before_the_write_and_after(tmp_path: Path) -> None:
    transfers, result = on_bed(NAMES_AND_ACCESS, tmp_path, "--serial", "A1B2", "--access", "denied")
    # Its names need no access.
    assert (result["serial"], result["found"]) == ("A1B2", [0, 0, 0])
    reason = result["access"]
    assert isinstance(reason, str) and "/dev/bus/usb/" in reason, reason
    # The dry run fails with the reason; the write is refused and carries it.
    assert result["outcomes"] == [[5, reason], [5, reason]]
    assert transfers == []


@pytest.mark.parametrize("vendors, described, unconfigured", [
    ("0x1234", 'vendor IDs 0x1234 (QUARLIN_USB_VENDORS="0x1234")', []),
    ("", 'no vendor ID configured (QUARLIN_USB_VENDORS="" lists none)', [[0x1234, 0x8040, "1-1"]]),
])
def test_the_vendors_in_use_and_a_device_of_another(
    vendors: str, described: str, unconfigured: list[list[object]], tmp_path: Path
) -> None:
    transfers, result = on_bed(
        "import json, quarlin\n"
        "print(json.dumps({'vendors': quarlin.describe_vendors(), 'unconfigured': quarlin.unconfigured_devices()}))",
        tmp_path,
        QUARLIN_USB_VENDORS=vendors,
    )
    vendors_text = result["vendors"]
    assert isinstance(vendors_text, str) and vendors_text.startswith(described), vendors_text
    assert result["unconfigured"] == unconfigured
    assert transfers == []


# testbed_run's options, settings, a text the list holds ({vendors}: the vendor file).
LISTS = [
    ((), {}, 'vendors: vendor IDs 0x1234 (QUARLIN_USB_VENDORS="0x1234")'),
    (("--serial", "A1B2", "--access", "denied"), {}, "  access: denied: /dev/bus/usb/"),
    (("--serial", "a b"), {"QUARLIN_USB_VENDORS": ""}, "at path 1-1, a compatible product of a vendor the library is "
                                                       "not given: add 0x1234 to QUARLIN_USB_VENDORS"),
    ((), {"QUARLIN_USB_VENDORS": "0x4321"}, "add 0x1234 to QUARLIN_USB_VENDORS"),
    (("--vendors", "file"), {}, "add the line 0x1234 to {vendors}, then replug the device"),
]


@pytest.mark.parametrize("options, settings, shown", LISTS)
def test_python_m_quarlin_lists_the_bus_as_watchdog_set(
    options: tuple[str, ...], settings: dict[str, str], shown: str, tmp_path: Path
) -> None:
    """With the USB backend's texts: the node a user may not open, the
    vendors' source, and the hint for a device of a vendor not configured
    (to add to the variable, or to the vendor file)."""
    vendors = tmp_path / "vendors"
    vendors.write_text("0x4321\n")
    transfers = tmp_path / "transfers"
    python = beside_device([PYTHON, "-m", "quarlin"], transfers, tmp_path, *options, **settings)
    cli = beside_device([built("WATCHDOG_SET"), "--list"], transfers, tmp_path, *options, **settings)
    assert python == cli
    assert shown.format(vendors=vendors) in python, python
    assert transfers.read_text() == ""
