"""python3 -m quarlin: lists the devices as watchdog-set --list does, the
indices 0 to 7 with the names that stay with each device, whether this
user may open it and what it was given since it appeared, what the
automatic index stands for, the vendor IDs in use, and the compatible
devices of vendors not among them."""

from __future__ import annotations

import os
import sys

import quarlin
from quarlin import _Ids
from quarlin._constants import (
    QUARLIN_ERROR_ACCESS_DENIED,
    QUARLIN_ERROR_NO_VENDOR_CONFIGURED,
    SCANNED_INDICES,
    VENDOR_FILE,
    VENDOR_FILE_VARIABLE,
    VENDORS_VARIABLE,
)
from quarlin.watchdog import _serial_shown, describe_record, no_vendor_advice


def _query(index: int) -> _Ids | int:
    """The device's IDs, or the failing status."""
    try:
        return quarlin._query_ids(index)
    except quarlin.QuarlinError as error:
        return error.status


def _names_text(index: int) -> str:
    """ "  names: path:1-1.4, serial:A1B2", under a device's row."""
    path, serial = quarlin._known(quarlin.port_path, index), quarlin._known(quarlin.serial_number, index)
    text = "  names: " + ("no port path" if path is None else f"path:{path}")
    if serial is None:
        return text + ", serial number unknown"
    return text + (" (no serial number)" if serial == "" else f", serial:{_serial_shown(serial)}")


def _access_text(index: int) -> str:
    """ "  access: this user may open it", or why not."""
    try:
        quarlin.check_access(index)
    except quarlin.QuarlinError as error:
        return f"  access: {'denied' if error.status == QUARLIN_ERROR_ACCESS_DENIED else 'cannot open it'}: {error}"
    return "  access: this user may open it"


def _given_text(index: int) -> str:
    """ "  given: " and what the device was given since it appeared."""
    try:
        given = describe_record(quarlin.get_device_record(index))
    except quarlin.QuarlinError as error:
        given = f"unknown: the record cannot be read: {quarlin.describe_status(error.status)}"
    return f"  given: {given}"


def _vendor_hint(vendor_id: int) -> str:
    """What makes a vendor one the library uses, where the library reads
    its vendors."""
    if VENDORS_VARIABLE in os.environ:
        return f"add 0x{vendor_id:04X} to {VENDORS_VARIABLE}"
    file = os.environ.get(VENDOR_FILE_VARIABLE) or VENDOR_FILE
    return f"add the line 0x{vendor_id:04X} to {file}, then replug the device"


def _unconfigured_text(device: quarlin.UnconfiguredDevice) -> str:
    return (
        f"not configured: vendor ID 0x{device.vendor_id:04X}, product ID 0x{device.product_id:04X} at path "
        f"{device.port_path}, a compatible product of a vendor the library is not given: "
        f"{_vendor_hint(device.vendor_id)}"
    )


def _device_text(info: _Ids) -> str:
    return (
        f"product ID 0x{info.product_id:04X}, vendor ID 0x{info.vendor_id:04X}, "
        f"bus {info.bus_number}, address {info.device_address}"
    )


def _same(a: _Ids, b: _Ids) -> bool:
    return (a.product_id, a.vendor_id, a.bus_number, a.device_address) == (
        b.product_id,
        b.vendor_id,
        b.bus_number,
        b.device_address,
    )


def list_devices() -> list[str]:
    present = set(quarlin.get_devices())
    rows = {i: _query(i) for i in range(SCANNED_INDICES) if i in present}
    automatic = _query(quarlin.AUTO_DEVICE_INDEX)
    lines = []
    if automatic == QUARLIN_ERROR_NO_VENDOR_CONFIGURED:
        lines.append(no_vendor_advice())
    for i in range(SCANNED_INDICES):
        row = rows.get(i)
        if row is None:
            text = "no device"
        elif isinstance(row, int):
            text = f"device, query failed: {quarlin.describe_status(row)}"
        else:
            kind = "compatible" if quarlin.is_compatible(row.product_id) else "not compatible"
            text = f"device, {_device_text(row)}, {kind}"
        lines.append(f"index {i}: {text}")
        if row is not None:
            lines += [_names_text(i), _access_text(i), _given_text(i)]
    if isinstance(automatic, int):
        text = f"none: {quarlin.describe_status(automatic)}"
    elif not quarlin.is_compatible(automatic.product_id):
        text = f"none: it stands for product ID 0x{automatic.product_id:04X}, not compatible"
    else:
        auto = automatic
        index = next((i for i, r in rows.items() if isinstance(r, _Ids) and _same(auto, r)), None)
        where = f"a device beyond index {SCANNED_INDICES - 1}" if index is None else f"index {index}"
        text = f"{where}, {_device_text(automatic)}, compatible"
    lines.append(f"auto ({quarlin.AUTO_DEVICE_INDEX}): {text}")
    lines.append(f"vendors: {quarlin.describe_vendors()}")
    lines += [_unconfigured_text(device) for device in quarlin.unconfigured_devices()]
    return lines


def main(argv: list[str]) -> int:
    if argv:
        print("usage: python3 -m quarlin  (lists the devices, as watchdog-set --list)", file=sys.stderr)
        return 2
    try:
        lines = list_devices()
    except OSError as error:
        print(f"quarlin: {error}", file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
