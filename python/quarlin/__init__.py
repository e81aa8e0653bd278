"""The device library libquarlin from Python.

The C functions of libquarlin.so.1, loaded by its soname on first use:

    get_devices()               the indices that answer, 0 ... 31
    query_device_info(index)    a DeviceInfo (IDs, port path, serial number,
                                whether it may be opened), sending the
                                device nothing
    generic_vendor_write(index, request, value, windex, data)
    find_device(name)           the index of "auto", "2", "path:1-1.4" or
                                "serial:A1B2"
    port_path(index), serial_number(index)
    check_access(index)         raises QuarlinError with the reason when
                                this process may not open the device
    describe_vendors()          the vendor IDs looked for, and from where
    unconfigured_devices()      compatible devices of vendors not configured
    get_device_record(index)    a DeviceRecord: what the device was given
                                since it was plugged in, as the host's
                                records show it
    get_records()               the DeviceRecord of each port path recorded
                                in this boot, present or gone
    recorded_vendor_write(index, request, value, windex, data, program)
                                generic_vendor_write, recorded; the record
                                as it stood before, and why the write was
                                not recorded ("" when it was)
    version()                   the loaded library's version

index is 0 ... 31 or AUTO_DEVICE_INDEX (-3), the one compatible device.
Every status other than success is raised as QuarlinError. The calls are
safe from several threads, as the library is; the interpreter lock is
released while the library works. The library's settings
(QUARLIN_SIMULATE, QUARLIN_TRACE, QUARLIN_USB_VENDORS, ...) are read from
the environment on the first call; libquarlin(7) describes them.
"""

from __future__ import annotations

import _thread
import ctypes

# typing only for the type checker: a fresh interpreter's set would pay for
# its imports.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Final, NamedTuple, Union
else:
    from ._record import NamedTuple

from ._constants import (
    AUTO_DEVICE_INDEX,
    HEADER_VERSION_MAJOR,
    HEADER_VERSION_MINOR,
    HEADER_VERSION_PATCH,
    HEADER_VERSION_TWEAK,
    MAX_DEVICE_INDEX,
    PRODUCT_ID_MASK,
    PORT_PATH_SIZE,
    PRODUCT_ID_MATCH,
    PROGRAM_SIZE,
    RECORD_DATA_SIZE,
    RECORD_KNOWN,
    RECORD_NONE,
    RECORD_REASON_SIZE,
    RECORD_UNKNOWN,
    SERIAL_NUMBER_SIZE,
    SONAME,
    STATUSES,
)

__all__ = [
    "AUTO_DEVICE_INDEX",
    "PRODUCT_ID_MASK",
    "PRODUCT_ID_MATCH",
    "RECORD_KNOWN",
    "RECORD_NONE",
    "RECORD_UNKNOWN",
    "SONAME",
    "STATUS_TABLE",
    "DeviceInfo",
    "DeviceRecord",
    "LibraryVersion",
    "QuarlinError",
    "RecordedWrite",
    "RecordedWriteError",
    "RecordedWriteResult",
    "Status",
    "UnconfiguredDevice",
    "check_access",
    "describe_status",
    "describe_vendors",
    "find_device",
    "find_status",
    "generic_vendor_write",
    "get_device_record",
    "get_devices",
    "get_records",
    "is_compatible",
    "port_path",
    "query_device_info",
    "recorded_vendor_write",
    "serial_number",
    "unconfigured_devices",
    "version",
]

# The version of the headers this binding was made from.
HEADER_VERSION: Final = (HEADER_VERSION_MAJOR, HEADER_VERSION_MINOR, HEADER_VERSION_PATCH, HEADER_VERSION_TWEAK)

if TYPE_CHECKING:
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


class DeviceInfo(NamedTuple):
    product_id: int
    vendor_id: int
    device_release: int  # BCD, as in the USB device descriptor
    bus_number: int
    device_address: int
    # As the kernel names it, e.g. "1-1.4"; stays with the socket. None
    # when the library could not tell it (the device left meanwhile).
    port_path: str | None
    # "" for a device without one; stays with the device. None as port_path.
    serial_number: str | None
    access: str | None  # None when this process may open it, else why not


class UnconfiguredDevice(NamedTuple):
    """A compatible device the library leaves alone, its vendor not being
    configured: a hint of what to put into the vendor file."""

    vendor_id: int
    product_id: int
    port_path: str


class LibraryVersion(NamedTuple):
    major: int
    minor: int
    patch: int
    tweak: int
    text: str  # e.g. "2.0.0.1"


class RecordedWrite(NamedTuple):
    """One write as the host recorded it."""

    status: int  # its outcome, 0 when the device accepted the data
    request: int
    value: int
    windex: int
    data: bytes
    time_ns: int  # when it was made, nanoseconds since the epoch
    uid: int  # who made it: the user, the process and the program's name
    pid: int
    program: str

    def is_of(self, request: int, value: int, windex: int, data: bytes) -> bool:
        """Whether this is a write of that request with that data."""
        return (self.request, self.value, self.windex, self.data) == (request, value, windex, bytes(data))


class DeviceRecord(NamedTuple):
    """What one appearance of a device (plugged in at a port path, at a bus
    and address, in this boot) was given, as the host's records show it."""

    port_path: str
    serial_number: str
    vendor_id: int
    product_id: int
    bus: int
    address: int
    present: bool  # plugged in now
    state: int  # RECORD_NONE, RECORD_KNOWN or RECORD_UNKNOWN
    last: RecordedWrite | None  # the last write made to it; None unless the state is RECORD_KNOWN
    configured: bool  # a write recorded in this appearance succeeded
    last_success: RecordedWrite | None  # the last that did; None unless configured
    failures: int  # how many recorded writes failed
    reason: str  # why the state is RECORD_UNKNOWN; "" otherwise

    def holds(self, request: int, value: int, windex: int, data: bytes) -> bool:
        """Whether the device is known to hold that write: the last write
        made to it was that one and succeeded. A write that it holds would
        change nothing."""
        return self.last is not None and self.last.status == 0 and self.last.is_of(request, value, windex, data)


class RecordedWriteResult(NamedTuple):
    # The record just before the write; None when the write was not
    # recorded (not_kept says why).
    before: DeviceRecord | None
    not_kept: str  # why the write was not recorded; "" when it was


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


class _RecordedWrite(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_uint32),
        ("request", ctypes.c_uint32),
        ("value", ctypes.c_uint32),
        ("index", ctypes.c_uint32),
        ("data_size", ctypes.c_uint32),
        ("data", ctypes.c_uint8 * RECORD_DATA_SIZE),
        ("time_ns", ctypes.c_int64),
        ("uid", ctypes.c_uint32),
        ("pid", ctypes.c_uint32),
        ("program", ctypes.c_char * PROGRAM_SIZE),
    ]

    def read(self) -> RecordedWrite:
        data = bytes(self.data)[: min(self.data_size, RECORD_DATA_SIZE)]
        return RecordedWrite(self.status, self.request, self.value, self.index, data, self.time_ns, self.uid,
                             self.pid, self.program.decode("utf-8", "replace"))


class _DeviceRecord(ctypes.Structure):
    _fields_ = [
        ("port_path", ctypes.c_char * PORT_PATH_SIZE),
        ("serial_number", ctypes.c_char * SERIAL_NUMBER_SIZE),
        ("vendor_id", ctypes.c_uint32),
        ("product_id", ctypes.c_uint32),
        ("bus", ctypes.c_uint32),
        ("address", ctypes.c_uint32),
        ("present", ctypes.c_uint32),
        ("state", ctypes.c_uint32),
        ("last", _RecordedWrite),
        ("configured", ctypes.c_uint32),
        ("last_success", _RecordedWrite),
        ("failures", ctypes.c_uint32),
        ("reason", ctypes.c_char * RECORD_REASON_SIZE),
    ]

    def read(self) -> DeviceRecord:
        return DeviceRecord(
            self.port_path.decode("utf-8", "replace"),
            self.serial_number.decode("utf-8", "replace"),
            self.vendor_id,
            self.product_id,
            self.bus,
            self.address,
            bool(self.present),
            self.state,
            self.last.read() if self.state == RECORD_KNOWN else None,
            bool(self.configured),
            self.last_success.read() if self.configured else None,
            self.failures,
            self.reason.decode("utf-8", "replace"),
        )


# _thread's lock, not threading's: a set from a fresh interpreter would
# pay for threading's imports.
_lock = _thread.allocate_lock()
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
            missing = [name for name in _CALLS if getattr(library, name, None) is None]
            if missing:
                # Without them no call works; one error says so instead of an
                # AttributeError at every call.
                raise OSError(
                    f"the device library {SONAME} that is loaded lacks "
                    f"{', '.join(missing)}: it is not libquarlin1, or a damaged copy of it (reinstall libquarlin1)"
                )
            for name, (restype, arguments) in _CALLS.items():
                call = getattr(library, name)
                call.argtypes = arguments
                call.restype = restype
            for name, arguments in _NEWER_CALLS.items():
                call = getattr(library, name, None)
                if call is not None:
                    call.argtypes = arguments
                    call.restype = ctypes.c_uint32
            _library = library
        return _library


_TEXT: Final = [ctypes.c_char_p, ctypes.c_uint32]
_OUT: Final = ctypes.POINTER(ctypes.c_uint32)
# The calls every libquarlin1 has: (result, arguments).
_CALLS: Final = {
    "GetDevices": (ctypes.c_uint32, []),
    "QueryDeviceInfo": (ctypes.c_uint32, [ctypes.c_int32, _OUT, _OUT, _OUT, _OUT, _OUT]),
    "GenericVendorWrite": (
        ctypes.c_uint32,
        [ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p],
    ),
    "QuarlinVersion": (ctypes.POINTER(_Version), []),
}
_RECORD: Final = ctypes.POINTER(_DeviceRecord)
# The calls newer than the others, which name a device, tell what may be
# done with it and what it was given: a library older than these headers
# lacks some, which only a use of them reports.
_NEWER_CALLS: Final = {
    "QuarlinGetPortPath": [ctypes.c_int32, *_TEXT],
    "QuarlinGetSerialNumber": [ctypes.c_int32, *_TEXT],
    "QuarlinFindDevice": [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)],
    "QuarlinCheckAccess": [ctypes.c_int32, *_TEXT],
    "QuarlinDescribeVendors": _TEXT,
    "QuarlinGetUnconfiguredDevice": [ctypes.c_uint32, _OUT, _OUT, *_TEXT],
    "QuarlinGetDeviceRecord": [ctypes.c_int32, _RECORD],
    "QuarlinGetRecord": [ctypes.c_uint32, _RECORD],
    "QuarlinRecordedVendorWrite": [
        ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p,
        ctypes.c_char_p, _RECORD, *_TEXT,
    ],
}


def _newer(name: str) -> Callable[..., int]:
    call: Callable[..., int] | None = getattr(_lib(), name, None)
    if call is None:
        wanted = ".".join(map(str, HEADER_VERSION))
        raise OSError(
            f"the device library {SONAME} that is loaded ({version().text}) lacks {name}: "
            f"this binding needs libquarlin1 {wanted} or later"
        )
    return call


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


class _Ids(NamedTuple):
    product_id: int
    vendor_id: int
    device_release: int
    bus_number: int
    device_address: int


def _query_ids(index: int) -> _Ids:
    """QueryDeviceInfo alone: the IDs, without opening the device."""
    values = [ctypes.c_uint32() for _ in range(5)]
    status = int(_lib().QueryDeviceInfo(_index(index), *(ctypes.byref(v) for v in values)))
    if status != 0:
        raise QuarlinError(status)
    return _Ids(*(v.value for v in values))


def _decoded(buffer: ctypes.Array[ctypes.c_char]) -> str:
    # The library cuts texts on a character boundary; "replace" only guards
    # against a device's serial that is no UTF-8.
    return buffer.value.decode("utf-8", "replace")


def _text_of(call: str, index: int, size: int) -> str:
    checked, buffer = _index(index), ctypes.create_string_buffer(size)
    status = int(_newer(call)(checked, buffer, size))
    if status != 0:
        raise QuarlinError(status)
    return _decoded(buffer)


def port_path(index: int) -> str:
    """The device's port path as the kernel names it, e.g. "1-1.4"."""
    return _text_of("QuarlinGetPortPath", index, PORT_PATH_SIZE)


def serial_number(index: int) -> str:
    """The device's USB serial number, "" for one that has none."""
    return _text_of("QuarlinGetSerialNumber", index, SERIAL_NUMBER_SIZE)


# Room for the reason an open fails: the node, its owner, group, mode and
# access list, who this process is and what would give it access. The
# library cuts a longer one.
_REASON_SIZE: Final = 4096


def check_access(index: int) -> None:
    """Whether this process may open the device: it is opened and closed
    again, nothing is sent. Raises QuarlinError whose text is the library's
    reason (for QUARLIN_ERROR_ACCESS_DENIED: the node, who may open it and
    what would give this process access)."""
    checked, buffer = _index(index), ctypes.create_string_buffer(_REASON_SIZE)
    status = int(_newer("QuarlinCheckAccess")(checked, buffer, _REASON_SIZE))
    if status != 0:
        raise QuarlinError(status, _decoded(buffer) or describe_status(status))


def _known(query: Callable[[int], str], index: int) -> str | None:
    try:
        return query(index)
    except QuarlinError:
        return None


def query_device_info(index: int) -> DeviceInfo:
    """What is known about the device at index (0 ... 31 or
    AUTO_DEVICE_INDEX) without sending it anything; to tell whether it may
    be opened, it is opened and closed again. Raises QuarlinError when the
    query of its IDs fails."""
    ids = _query_ids(index)
    names = _known(port_path, index), _known(serial_number, index)
    try:
        check_access(index)
        access = None
    except QuarlinError as error:
        access = str(error)
    return DeviceInfo(*ids, *names, access)


def find_device(name: str) -> int:
    """The index (0 ... 31) of the device with this name, looked up afresh:
    "auto" (the one compatible device), an index "0" ... "31",
    "path:1-1.4" (its port path) or "serial:A1B2" (its serial number,
    exact). The index stays with that device: once it is unplugged, a write
    to the index fails with QUARLIN_ERROR_DISCONNECTED. A name of none of
    these forms gives QUARLIN_ERROR_INVALID_PARAMETER, a name no device has
    QUARLIN_ERROR_NO_DEVICE."""
    if not isinstance(name, str):
        raise TypeError(f"name must be a string, not {type(name).__name__}")
    # ctypes would pass "auto\0x" as "auto".
    if "\0" in name:
        raise ValueError(f"name {name!r} holds a null character")
    try:
        encoded = name.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"name {name!r} is no text of UTF-8 (it holds a lone surrogate)") from None
    index = ctypes.c_int32()
    status = int(_newer("QuarlinFindDevice")(encoded, ctypes.byref(index)))
    if status != 0:
        raise QuarlinError(status)
    return index.value


def describe_vendors() -> str:
    """Which vendor IDs the library looks for and where they came from,
    the reason there are none, or that devices are simulated."""
    size = 256
    while True:
        buffer = ctypes.create_string_buffer(size)
        length = int(_newer("QuarlinDescribeVendors")(buffer, size))
        if length < size:
            return _decoded(buffer)
        size = length + 1


def unconfigured_devices() -> list[UnconfiguredDevice]:
    """The connected devices with a compatible product ID whose vendor the
    library is not given, in bus and port order; it sends them nothing."""
    found: list[UnconfiguredDevice] = []
    while True:
        vendor, product = ctypes.c_uint32(), ctypes.c_uint32()
        path = ctypes.create_string_buffer(PORT_PATH_SIZE)
        status = int(
            _newer("QuarlinGetUnconfiguredDevice")(len(found), ctypes.byref(vendor), ctypes.byref(product), path,
                                                    PORT_PATH_SIZE)
        )
        if status != 0:
            # NO_DEVICE past the last one; any other failure ends the hint too.
            return found
        found.append(UnconfiguredDevice(vendor.value, product.value, _decoded(path)))


def _payload(data: object) -> bytes:
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"data must be bytes, bytearray or memoryview, not {type(data).__name__}")
    # The size before the copy: a length the 32-bit argument cannot hold
    # would reach the library wrapped.
    with memoryview(data) as view:
        _word("data's length", view.nbytes)
    return bytes(data)


def generic_vendor_write(index: int, request: int, value: int, windex: int, data: Buffer) -> None:
    """Sends one vendor request with data to the device (host to device);
    returns once the device has accepted the data. The library checks the
    ranges (request 0 ... 255, value and windex 0 ... 65535, at most 4096
    bytes) and raises QuarlinError 87 for any outside them."""
    payload = _payload(data)
    status = int(
        _lib().GenericVendorWrite(
            _index(index), _word("request", request), _word("value", value), _word("windex", windex),
            len(payload), payload
        )
    )
    if status != 0:
        raise QuarlinError(status)


def get_device_record(index: int) -> DeviceRecord:
    """What the device at index (0 ... 31 or AUTO_DEVICE_INDEX) was given
    since it was plugged in, as the host's records show it; nothing is sent
    to it. Files the records cannot trust or read make the state
    RECORD_UNKNOWN, with the reason; raises QuarlinError only when the
    device's query fails."""
    checked, record = _index(index), _DeviceRecord()
    status = int(_newer("QuarlinGetDeviceRecord")(checked, ctypes.byref(record)))
    if status != 0:
        raise QuarlinError(status)
    return record.read()


def get_records() -> list[DeviceRecord]:
    """The appearances recorded in this boot, the newest of each port path,
    present or gone (.present), in port path order."""
    found: list[DeviceRecord] = []
    while True:
        record = _DeviceRecord()
        if int(_newer("QuarlinGetRecord")(len(found), ctypes.byref(record))) != 0:
            # NO_DEVICE past the last one, or nothing to read.
            return found
        found.append(record.read())


class RecordedWriteError(QuarlinError):
    """A recorded write failed. before is the record as it stood before the
    write (None when the write was not recorded), not_kept why the write
    was not recorded ("" when it was)."""

    def __init__(self, status: int, before: DeviceRecord | None, not_kept: str) -> None:
        super().__init__(status)
        self.before: Final = before
        self.not_kept: Final = not_kept


_PROGRAM_CHARACTERS: Final = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.")


def _program(program: object) -> bytes:
    # ctypes would pass "a\0b" as "a"; the rest is the library's rule, so
    # that a bad name is refused before any device is looked up.
    if not isinstance(program, str):
        raise TypeError(f"program must be a string, not {type(program).__name__}")
    if not 0 < len(program) < PROGRAM_SIZE or not _PROGRAM_CHARACTERS.issuperset(program):
        raise ValueError(f"program {program!r}: expected 1 to {PROGRAM_SIZE - 1} letters, digits, '-', '_' or '.'")
    return program.encode("ascii")


# Room for why a write was not recorded; the library cuts a longer one.
_NOT_KEPT_SIZE: Final = RECORD_REASON_SIZE


def recorded_vendor_write(
    index: int, request: int, value: int, windex: int, data: Buffer, program: str
) -> RecordedWriteResult:
    """generic_vendor_write, recorded on the host for the device as it is
    plugged in now, under the name program (1 to PROGRAM_SIZE - 1 letters,
    digits, '-', '_' or '.'), at most RECORD_DATA_SIZE bytes. The write is
    made whatever the records do. Returns the record as it stood just before
    the write (compare it with the data to tell whether the write changed
    anything; None when the write was not recorded) and why the write was
    not recorded; raises
    RecordedWriteError, a QuarlinError with both, when the write fails."""
    payload, name = _payload(data), _program(program)
    arguments = _index(index), _word("request", request), _word("value", value), _word("windex", windex)
    before, not_kept = _DeviceRecord(), ctypes.create_string_buffer(_NOT_KEPT_SIZE)
    # The library leaves Before as it was when it does not record the write
    # (refused before the device is reached, or the device's appearance
    # cannot be told): a state it never writes tells that apart.
    before.state = 0xFFFFFFFF
    status = int(_newer("QuarlinRecordedVendorWrite")(*arguments, len(payload), payload, name,
                                                        ctypes.byref(before), not_kept, _NOT_KEPT_SIZE))
    record = before.read() if before.state != 0xFFFFFFFF else None
    if status != 0:
        raise RecordedWriteError(status, record, _decoded(not_kept))
    return RecordedWriteResult(record, _decoded(not_kept))


def version() -> LibraryVersion:
    """The version of the library that is loaded."""
    v = _lib().QuarlinVersion().contents
    return LibraryVersion(v.major, v.minor, v.patch, v.tweak, (v.text or b"").decode("utf-8", "replace"))
