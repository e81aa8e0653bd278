"""The device library libquarlin from Python.

The four C functions of libquarlin.so.1, loaded by its soname on first use:

    get_devices()               the indices that answer, 0 ... 31
    query_device_info(index)    a DeviceInfo, sending the device nothing
    generic_vendor_write(index, request, value, windex, data)
    version()                   the loaded library's version

index is 0 ... 31 or AUTO_DEVICE_INDEX (-3), the one compatible device.
Every status other than success is raised as QuarlinError. The calls are
safe from several threads, as the library is; the interpreter lock is
released while the library works. The library's settings
(QUARLIN_SIMULATE, QUARLIN_TRACE, QUARLIN_USB_VENDORS, ...) are read from
the environment on the first call; libquarlin(7) describes them.
"""

from __future__ import annotations

import ctypes
import threading
from dataclasses import dataclass
from typing import Final, NamedTuple, Union

from ._constants import (
    AUTO_DEVICE_INDEX,
    HEADER_VERSION_MAJOR,
    HEADER_VERSION_MINOR,
    HEADER_VERSION_PATCH,
    HEADER_VERSION_TWEAK,
    MAX_DEVICE_INDEX,
    PRODUCT_ID_MASK,
    PRODUCT_ID_MATCH,
    SONAME,
    STATUSES,
)

__all__ = [
    "AUTO_DEVICE_INDEX",
    "PRODUCT_ID_MASK",
    "PRODUCT_ID_MATCH",
    "SONAME",
    "STATUS_TABLE",
    "DeviceInfo",
    "LibraryVersion",
    "QuarlinError",
    "Status",
    "describe_status",
    "find_status",
    "generic_vendor_write",
    "get_devices",
    "is_compatible",
    "query_device_info",
    "version",
]

# The version of the headers this binding was made from.
HEADER_VERSION: Final = (HEADER_VERSION_MAJOR, HEADER_VERSION_MINOR, HEADER_VERSION_PATCH, HEADER_VERSION_TWEAK)

Buffer = Union[bytes, bytearray, memoryview]


class Status(NamedTuple):
    number: int
    name: str  # the enumerator, e.g. "QUARLIN_ERROR_TIMEOUT"
    text: str  # e.g. "the device did not answer in time"


STATUS_TABLE: Final = tuple(Status(number, name, text) for number, name, text in STATUSES)
_BY_NUMBER: Final = {s.number: s for s in STATUS_TABLE}


def find_status(number: int) -> Status | None:
    """The table's entry for a status number, None for one it does not list."""
    return _BY_NUMBER.get(number)


def describe_status(number: int) -> str:
    """As the library's C++ helper writes it:
    "1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)",
    "4711 (unknown status)"."""
    status = find_status(number)
    return f"{number} (unknown status)" if status is None else f"{number} {status.name} ({status.text})"


class QuarlinError(Exception):
    """A call returned a status other than success."""

    def __init__(self, status: int, message: str | None = None) -> None:
        super().__init__(describe_status(status) if message is None else message)
        self.status: Final = status
        entry = find_status(status)
        # None and "unknown status" for a number the table does not list.
        self.name: Final = None if entry is None else entry.name
        self.description: Final = "unknown status" if entry is None else entry.text


@dataclass(frozen=True)
class DeviceInfo:
    product_id: int
    vendor_id: int
    device_release: int  # BCD, as in the USB device descriptor
    bus_number: int
    device_address: int


class LibraryVersion(NamedTuple):
    major: int
    minor: int
    patch: int
    tweak: int
    text: str  # e.g. "2.0.0.1"


def is_compatible(product_id: int) -> bool:
    """Whether this product works with a device of that product ID."""
    return (product_id & PRODUCT_ID_MASK) == PRODUCT_ID_MATCH


class _Version(ctypes.Structure):
    _fields_ = [
        ("major", ctypes.c_uint16),
        ("minor", ctypes.c_uint16),
        ("patch", ctypes.c_uint16),
        ("tweak", ctypes.c_uint16),
        ("text", ctypes.c_char_p),
    ]


_lock = threading.Lock()
_library: ctypes.CDLL | None = None


def _lib() -> ctypes.CDLL:
    """The library, loaded on first use (an import alone needs none).
    ctypes.CDLL gives up the interpreter lock for each call."""
    global _library
    with _lock:
        if _library is None:
            try:
                library = ctypes.CDLL(SONAME)
            except OSError as error:
                raise OSError(f"cannot load the device library {SONAME} (package libquarlin1): {error}") from error
            library.GetDevices.argtypes = []
            library.GetDevices.restype = ctypes.c_uint32
            out = ctypes.POINTER(ctypes.c_uint32)
            library.QueryDeviceInfo.argtypes = [ctypes.c_int32, out, out, out, out, out]
            library.QueryDeviceInfo.restype = ctypes.c_uint32
            library.GenericVendorWrite.argtypes = [
                ctypes.c_int32,
                ctypes.c_uint32,
                ctypes.c_uint32,
                ctypes.c_uint32,
                ctypes.c_uint32,
                ctypes.c_void_p,
            ]
            library.GenericVendorWrite.restype = ctypes.c_uint32
            library.QuarlinVersion.argtypes = []
            library.QuarlinVersion.restype = ctypes.POINTER(_Version)
            _library = library
        return _library


def _integer(name: str, value: object, low: int, high: int) -> int:
    # ctypes would silently wrap a number that does not fit.
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} {value} does not fit the library's argument ({low} to {high})")
    return value


def _index(value: object) -> int:
    return _integer("index", value, -(2**31), 2**31 - 1)


def _word(name: str, value: object) -> int:
    return _integer(name, value, 0, 2**32 - 1)


def get_devices() -> list[int]:
    """The indices at which a device answers (the bits of GetDevices()'s
    mask), in ascending order; empty when there is none or the scan failed."""
    mask = int(_lib().GetDevices())
    return [i for i in range(MAX_DEVICE_INDEX + 1) if mask & (1 << i)]


def query_device_info(index: int) -> DeviceInfo:
    """What is known about the device at index (0 ... 31 or
    AUTO_DEVICE_INDEX) without sending it anything."""
    values = [ctypes.c_uint32() for _ in range(5)]
    status = int(_lib().QueryDeviceInfo(_index(index), *(ctypes.byref(v) for v in values)))
    if status != 0:
        raise QuarlinError(status)
    product_id, vendor_id, release, bus, address = (v.value for v in values)
    return DeviceInfo(product_id, vendor_id, release, bus, address)


def generic_vendor_write(index: int, request: int, value: int, windex: int, data: Buffer) -> None:
    """Sends one vendor request with data to the device (host to device);
    returns once the device has accepted the data. The library checks the
    ranges (request 0 ... 255, value and windex 0 ... 65535, at most 4096
    bytes) and raises QuarlinError 87 for any outside them."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"data must be bytes, bytearray or memoryview, not {type(data).__name__}")
    payload = bytes(data)
    status = int(
        _lib().GenericVendorWrite(
            _index(index), _word("request", request), _word("value", value), _word("windex", windex),
            len(payload), payload
        )
    )
    if status != 0:
        raise QuarlinError(status)


def version() -> LibraryVersion:
    """The version of the library that is loaded."""
    v = _lib().QuarlinVersion().contents
    return LibraryVersion(v.major, v.minor, v.patch, v.tweak, (v.text or b"").decode("utf-8", "replace"))
