"""The watchdog record and its one write, on watchdog-set's rules.

    config = WatchdogConfig(timeout="12.5", port_a="output=0xF7")
    bytes(config)          # b"\\x7d\\x00\\x01\\xf7\\xff"
    set_watchdog(config)   # to the one compatible device, as watchdog-set does
    set_watchdog(config, "path:1-1.4")   # to the device in that socket

timeout: seconds, 0 to 6553.5 with at most one decimal, exact in tenths,
as a string ("12.5"), an int or a Decimal; never a float, whose tenths are
not exact. port_a, port_b: "input" (the default; its eight levels are sent
as all ones) or "output=LEVELS", LEVELS being hexadecimal 0xF7, binary
0b11110111, high or low; bit 0 is the port's bit 0. expect_product,
expect_bus with expect_address: what the device at the index must be, as
watchdog-set's --expect options, or nothing is written:

    set_watchdog(config, 1, expect_bus=1, expect_address=5)

device: "auto" (the default), an index 0 ... 31 (an int or its digits),
"path:" and a port path ("path:1-1.4", as /sys/bus/usb/devices names it)
or "serial:" and a USB serial number ("serial:A1B2", exact); looked up
once, and the record goes to the index found.

The device cannot be read back, so the host records each write (as
watchdog-set does): result.changed is False when the device is known to
hold the record already, and device_record() tells what it was given:

    set_watchdog(config).changed   # True
    set_watchdog(config).changed   # False: the same record, and the first succeeded
    device_record("path:1-1.4")    # a quarlin.DeviceRecord

Bad values raise ValueError (TypeError for a value of the wrong type) with
watchdog-set's wording; a failed set raises WatchdogError with its messages.
"""

from __future__ import annotations

import os
import sys
import time as _time

# typing only for the type checker, as in quarlin.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import signal as _signal
    from decimal import Decimal
    from typing import Final, NamedTuple, Union
else:
    # The builtin module under signal, loaded at start-up: signal itself
    # would import enum.
    import _signal

    from quarlin._record import NamedTuple

import quarlin
from quarlin._constants import (
    ADDRESS_VALUES,
    BUS_VALUES,
    DEVICE_VALUES,
    MAX_DEVICE_INDEX,
    NO_VENDOR_ADVICE,
    PORT_PATH_SIZE,
    PORT_VALUES,
    PRODUCT_VALUES,
    QUARLIN_ERROR_ACCESS_DENIED,
    QUARLIN_ERROR_AMBIGUOUS_DEVICE,
    QUARLIN_ERROR_DISCONNECTED,
    QUARLIN_ERROR_NO_DEVICE,
    QUARLIN_ERROR_NO_VENDOR_CONFIGURED,
    QUOTED_BYTES,
    RECORD_KNOWN,
    RECORD_NONE,
    RECORD_FIELDS,
    RECORD_SIZE,
    REQUEST,
    SERIAL_NUMBER_SIZE,
    TIMEOUT_VALUES,
    VENDOR_FILE,
    VENDOR_FILE_VARIABLE,
)

__all__ = [
    "RECORD_SIZE",
    "REQUEST",
    "WatchdogConfig",
    "WatchdogError",
    "WatchdogInterrupted",
    "WatchdogResult",
    "describe_config",
    "describe_record",
    "device_record",
    "no_vendor_advice",
    "parse_device",
    "set_watchdog",
]

_FIELD_WIDTHS: Final = dict(RECORD_FIELDS)
_MAX_TICKS: Final = (1 << 8 * _FIELD_WIDTHS["TimeoutTicks"]) - 1
# Whole seconds with more significant digits than the most exceed it (and
# int() refuses a very long string of them).
_MAX_SECONDS_DIGITS: Final = len(str(_MAX_TICKS // 10))
_AUTOMATIC: Final = f"the automatic index ({quarlin.AUTO_DEVICE_INDEX})"

# decimal is imported only where a Decimal is at hand: a set from a fresh
# interpreter with a string timeout would pay for its imports.
if TYPE_CHECKING:
    Timeout = Union[str, int, Decimal]
    Device = Union[str, int]
    Expected = Union[str, int]


def _escaped(c: str) -> str:
    if c in '"\\':
        return "\\" + c
    return f"\\x{ord(c):02X}" if ord(c) < 0x20 or ord(c) == 0x7F else c


def _quoted(text: str) -> str:
    """In double quotes, a quote and a backslash escaped and control
    characters as \\xNN: a message stays one line and says where the value
    ends. Of a longer value the first QUOTED_BYTES bytes of its UTF-8 (a
    character cut there left out), with "..." after the quotes."""
    data = text.encode("utf-8", "surrogatepass")
    cut = len(data) > QUOTED_BYTES
    if cut:
        text = data[:QUOTED_BYTES].decode("utf-8", "ignore")
    return '"' + "".join(_escaped(c) for c in text) + '"' + ("..." if cut else "")


def _shown(value: object) -> str:
    if isinstance(value, str):
        return _quoted(value)
    if isinstance(value, int) and not isinstance(value, bool):
        from decimal import Decimal

        # Decimal writes an int of any length (repr() refuses one beyond
        # Python's limit of digits); cut as a quoted text is.
        digits = str(Decimal(value))
        return digits if len(digits) <= QUOTED_BYTES else digits[:QUOTED_BYTES] + "..."
    return repr(value)


def _digits_value(digits: str, base: int = 10) -> int:
    """The value of a string of digits, leading zeros and all (int() refuses
    a string longer than Python's limit of digits; the caller has checked
    that the significant ones are few)."""
    return int(digits.lstrip("0") or "0", base)


def _ticks(timeout: object) -> int:
    if isinstance(timeout, float):
        raise TypeError(
            f"timeout {timeout!r} is a float, whose tenths are not exact: pass a string or Decimal, "
            f'e.g. "12.5" or Decimal("12.5")'
        )
    # A Decimal can only be given once decimal is imported.
    decimal = sys.modules.get("decimal")
    is_decimal = decimal is not None and isinstance(timeout, decimal.Decimal)
    if isinstance(timeout, bool) or not (isinstance(timeout, (str, int)) or is_decimal):
        raise TypeError(f"timeout must be a string, int or Decimal, not {type(timeout).__name__}")
    problem = ValueError(f"timeout {_shown(timeout)}: expected {TIMEOUT_VALUES}")
    if isinstance(timeout, str):
        # As watchdog-set reads it: digits, then at most "." and one digit.
        whole, dot, tenth = timeout.partition(".")
        digits = "0123456789"
        if not whole or any(c not in digits for c in whole):
            raise problem
        if dot and (len(tenth) != 1 or tenth not in digits):
            raise problem
        if len(whole.lstrip("0")) > _MAX_SECONDS_DIGITS:
            raise problem
        ticks = _digits_value(whole) * 10 + (int(tenth) if dot else 0)
    elif isinstance(timeout, int):
        ticks = timeout * 10
    else:
        ticks = _decimal_ticks(timeout, problem)
    if not 0 <= ticks <= _MAX_TICKS:
        raise problem
    return ticks


def _decimal_ticks(timeout: object, problem: ValueError) -> int:
    from decimal import Context, Decimal, InvalidOperation

    # Compared and rounded in a context of its own: arithmetic in the
    # caller's could overflow (1E+999999) or round a long value to tenths.
    # Every timeout in range fits its precision.
    exact = Context(prec=28, traps=[InvalidOperation])
    if not isinstance(timeout, Decimal) or not timeout.is_finite() or not 0 <= timeout <= Decimal(_MAX_TICKS) / 10:
        raise problem
    tenths = timeout.quantize(Decimal("0.1"), context=exact)
    if tenths != timeout:
        raise problem
    return int(tenths.scaleb(1, context=exact))


def _levels(text: str) -> int | None:
    lowered = text.lower()
    if lowered == "high":
        return 0xFF
    if lowered == "low":
        return 0x00
    if len(text) < 3 or text[0] != "0" or lowered[1] not in "xb":
        return None
    base, digits = (16, "0123456789abcdef") if lowered[1] == "x" else (2, "01")
    value = lowered[2:]
    if len(value) > (2 if base == 16 else 8) or any(c not in digits for c in value):
        return None
    return int(value, base)


def _port(name: str, mode: object) -> tuple[bool, int]:
    """(is an output, its eight levels); an input's levels are all ones."""
    if not isinstance(mode, str):
        raise TypeError(f"{name} must be a string such as \"input\" or \"output=0xF7\", not {type(mode).__name__}")
    if mode.lower() == "input":
        return False, 0xFF
    kind, equals, levels = mode.partition("=")
    value = _levels(levels) if equals and kind.lower() == "output" else None
    if value is None:
        raise ValueError(f"{name} {_quoted(mode)}: expected {PORT_VALUES}")
    return True, value


def _number_text(text: str) -> int | None:
    # As watchdog-set reads an --expect value: hexadecimal digits after 0x
    # ("0x" alone is no number), otherwise decimal digits only.
    digits, base = "0123456789", 10
    if len(text) > 2 and text[0] == "0" and text[1] in "xX":
        text, digits, base = text[2:], "0123456789abcdefABCDEF", 16
    if not text or any(c not in digits for c in text):
        return None
    # More significant digits exceed either maximum (and int() refuses a
    # very long decimal string).
    significant = text.lstrip("0")
    return None if len(significant) > 8 else _digits_value(significant, base)


def _expected(name: str, value: object, maximum: int, values: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise TypeError(f"{name} must be an int or a string, not {type(value).__name__}")
    number = value if isinstance(value, int) else _number_text(value)
    if number is None or not 0 <= number <= maximum:
        raise ValueError(f"{name} {_shown(value)}: expected {values}")
    return number


def _bytes_text(data: bytes) -> str:
    return " ".join(f"{b:02X}" for b in data)


class WatchdogConfig:
    """The 5-byte record: the timeout in tenths (little-endian), the output
    mask (bit 0 port A, bit 1 port B) and the 16 levels (port A first)."""

    __slots__ = ("timeout_ticks", "output_mask", "dio_state")

    def __init__(self, timeout: Timeout, port_a: str = "input", port_b: str = "input") -> None:
        self.timeout_ticks: Final = _ticks(timeout)
        a_output, a_levels = _port("port_a", port_a)
        b_output, b_levels = _port("port_b", port_b)
        self.output_mask: Final = int(a_output) | int(b_output) << 1
        self.dio_state: Final = a_levels | b_levels << 8

    @property
    def timeout(self) -> Decimal:
        """The timeout in seconds."""
        from decimal import Decimal

        return Decimal(self.timeout_ticks) / 10

    def __bytes__(self) -> bytes:
        values = {"TimeoutTicks": self.timeout_ticks, "OutputMask": self.output_mask, "DIOState": self.dio_state}
        return b"".join(values[name].to_bytes(width, "little") for name, width in RECORD_FIELDS)

    def text(self) -> str:
        """The record as the library's trace shows it: "7D 00 01 F7 FF"."""
        return _bytes_text(bytes(self))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, WatchdogConfig) and bytes(self) == bytes(other)

    def __hash__(self) -> int:
        return hash(bytes(self))

    def __repr__(self) -> str:
        return f"WatchdogConfig(record={self.text()!r})"


_DIGITS: Final = "0123456789"
_PATH_PREFIX: Final = "path:"
_SERIAL_PREFIX: Final = "serial:"


def _is_index_name(name: str) -> bool:
    return bool(name) and all(c in _DIGITS for c in name)


def _is_port_path(text: str) -> bool:
    # As watchdog-set takes one: the kernel's characters, in the room the
    # library gives a port path; one that names no device is not found.
    return bool(text) and len(text) < PORT_PATH_SIZE and all(c in _DIGITS or c in "-." for c in text)


def _is_serial_number(text: str) -> bool:
    # Any text a device may report (the kernel gives it as UTF-8), exact, in
    # the room the library gives a serial number; no null character, which
    # a C string cannot pass on.
    try:
        encoded = text.encode("utf-8")
    except UnicodeEncodeError:  # a lone surrogate
        return False
    return bool(text) and "\0" not in text and len(encoded) < SERIAL_NUMBER_SIZE


def parse_device(device: Device) -> str:
    """The device's name as the library looks it up: "auto" (in any case)
    -> "auto"; an index 0 ... MAX_DEVICE_INDEX, as an int or its decimal
    digits, -> its digits; "path:PORT_PATH" and "serial:SERIAL" as given
    (the prefixes in lower case). Anything else raises ValueError with
    watchdog-set's wording, before the library is called."""
    if isinstance(device, str):
        if device.lower() == "auto":
            return "auto"
        # More significant digits exceed any index (and int() refuses a very
        # long string of them).
        if _is_index_name(device) and len(device.lstrip("0")) <= 2 and _digits_value(device) <= MAX_DEVICE_INDEX:
            return str(_digits_value(device))
        if device.startswith(_PATH_PREFIX) and _is_port_path(device[len(_PATH_PREFIX) :]):
            return device
        if device.startswith(_SERIAL_PREFIX) and _is_serial_number(device[len(_SERIAL_PREFIX) :]):
            return device
    elif isinstance(device, int) and not isinstance(device, bool):
        if 0 <= device <= MAX_DEVICE_INDEX:
            return str(device)
    else:
        raise TypeError(f"device must be a string such as \"auto\" or \"path:1-1.4\", or an index, "
                        f"not {type(device).__name__}")
    raise ValueError(f"device {_shown(device)}: expected {DEVICE_VALUES}")


def no_vendor_advice() -> str:
    """What to do when the library knows no USB vendor ID; the vendor file
    is the one the library reads."""
    before, after = NO_VENDOR_ADVICE
    return before + (os.environ.get(VENDOR_FILE_VARIABLE) or VENDOR_FILE) + after


class WatchdogError(Exception):
    """set_watchdog failed: no device has the name, the automatic index
    named no compatible device, the device is not the expected one, it may
    not be opened (a dry run), or the write failed.

    str(error) is watchdog-set's message lines without its name, one per
    line: the problem (when no vendor is configured), the message (as line,
    when standard error says more than the JSON message, such as a failed
    check's "; nothing written"), and for a write the device index and the
    status, and why the device may not be opened when that refused it.
    A write that failed was recorded too, unless record_not_kept says why
    not."""

    def __init__(
        self,
        status: int | None,
        device: int | None,
        message: str,
        problem: str | None,
        detail: str | None,
        *,
        line: str | None = None,
        access: str | None = None,
        record_not_kept: str | None = None,
    ) -> None:
        shown = message if line is None else line
        super().__init__("\n".join(text for text in (problem, shown, detail) if text is not None))
        # The failing call's status; None when a query succeeded but named a
        # device that is not compatible or not the expected one.
        self.status: Final = status
        entry = None if status is None else quarlin.find_status(status)
        self.status_name: Final = None if entry is None else entry.name
        # The index the name was found at; None when it was not found.
        self.device: Final = device
        # watchdog-set --json's "message" and "problem".
        self.message: Final = message
        self.problem: Final = problem
        # The library's reason this process may not open the device, when
        # that is what failed (a dry run, or a write refused for it).
        self.access: Final = access
        # Why the failed write was not recorded, "" when it was; None when
        # nothing was written.
        self.record_not_kept: Final = record_not_kept


class WatchdogResult(NamedTuple):
    device: int  # the index the name was found at, and the record went to
    name: str  # the name it was found by: "auto", "2", "path:1-1.4", "serial:A1B2"
    product_id: int | None  # the device's; None when its query failed
    query_status: int  # the status of that query, 0 when it succeeded
    port_path: str | None  # None when the library could not tell it
    serial_number: str | None  # "" for a device without one, None when the library could not tell it
    record: bytes
    written: bool  # False for a dry run
    # Whether the write changed what the device holds: False only when the
    # record showed that the last write made to it (by any recording
    # program) was this record, and succeeded. A dry run predicts it.
    changed: bool
    # The device's record as it stood just before the write (a dry run:
    # now); None when it could not be read, or the write not recorded.
    recorded: quarlin.DeviceRecord | None
    record_not_kept: str  # why the write was not recorded; "" when it was, or for a dry run

    @property
    def device_text(self) -> str:
        """As watchdog-set --dry-run shows it: "0 (auto: product ID 0x8040,
        path 1-1.4, serial A1B2)"; a name other than an index is shown."""
        text = f"{self.device} (" + ("" if _is_index_name(self.name) else f"{self.name}: ")
        if self.product_id is not None:
            text += f"product ID 0x{self.product_id:04X}"
        else:
            text += f"query failed: {quarlin.describe_status(self.query_status)}"
        if self.port_path is not None:
            text += f", path {self.port_path}"
        if self.serial_number:
            text += f", serial {_serial_shown(self.serial_number)}"
        return text + ")"


def _is_plain_file_name(text: str) -> bool:
    plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"
    return bool(text) and len(text) <= 126 and text[0] != "." and all(c in plain for c in text)


def _serial_shown(serial: str) -> str:
    """A serial number as watchdog-set shows it: as it is, or quoted when
    it holds what a shell or a reader would take apart."""
    return serial if _is_plain_file_name(serial) else '"' + "".join(_escaped(c) for c in serial) + '"'


def _problem(status: int) -> str | None:
    return no_vendor_advice() if status == QUARLIN_ERROR_NO_VENDOR_CONFIGURED else None


def _mismatch(
    index: int, info: quarlin._Ids, product: int | None, bus: int | None, address: int | None
) -> str | None:
    """Why the device at the index is not the expected one, if it is not."""
    unexpected = f"device index {index} is not the expected device: "
    if product is not None and info.product_id != product:
        return f"{unexpected}product ID 0x{info.product_id:04X}, expected 0x{product:04X}"
    if bus is not None and (info.bus_number, info.device_address) != (bus, address):
        return (
            f"{unexpected}bus {info.bus_number}, address {info.device_address}, "
            f"expected bus {bus}, address {address}"
        )
    return None


class _Found:
    """The device a name stands for, looked up once: all that follows,
    checks and the write alike, goes to its index, so that a device that
    took the place of the one looked up gets nothing."""

    __slots__ = ("index", "ids", "query_status", "port_path", "serial_number")

    def __init__(
        self, index: int, ids: quarlin._Ids | None, query_status: int, port_path: str | None, serial_number: str | None
    ) -> None:
        self.index: Final = index
        self.ids: Final = ids  # None when the query failed
        self.query_status: Final = query_status
        self.port_path: Final = port_path
        self.serial_number: Final = serial_number


def _not_found(name: str, status: int) -> WatchdogError:
    """No device has the name, or the automatic index names none."""
    if name == "auto":
        message = f"cannot use {_AUTOMATIC}: {quarlin.describe_status(status)}"
    elif status == QUARLIN_ERROR_NO_DEVICE and _is_index_name(name):
        message = f"no device at index {name}"
    elif status == QUARLIN_ERROR_NO_DEVICE:
        kind, _, given = name.partition(":")
        message = f"no device has the {'port path' if kind == 'path' else 'serial number'} {given}"
    elif status == QUARLIN_ERROR_AMBIGUOUS_DEVICE and name.startswith(_SERIAL_PREFIX):
        serial = _serial_shown(name[len(_SERIAL_PREFIX) :])
        message = f"several devices have the serial number {serial}: name one by its port path"
    else:
        message = f"cannot find the device {name}: {quarlin.describe_status(status)}"
    return WatchdogError(status, None, message, _problem(status), None)


def _find(name: str) -> _Found:
    try:
        index = quarlin.find_device(name)
    except quarlin.QuarlinError as error:
        raise _not_found(name, error.status) from None
    try:
        ids, status = quarlin._query_ids(index), 0
    except quarlin.QuarlinError as error:
        ids, status = None, error.status
    return _Found(index, ids, status, quarlin._known(quarlin.port_path, index), quarlin._known(quarlin.serial_number, index))


def _check_automatic(found: _Found) -> None:
    """The device "auto" was found at must be compatible, as the window
    wants it at start-up."""
    if found.ids is None:
        message = f"cannot use {_AUTOMATIC}: {quarlin.describe_status(found.query_status)}"
        raise WatchdogError(found.query_status, found.index, message, _problem(found.query_status), None)
    if not quarlin.is_compatible(found.ids.product_id):
        message = f"cannot use {_AUTOMATIC}: it stands for product ID 0x{found.ids.product_id:04X}, which is not compatible"
        raise WatchdogError(None, found.index, message, None, None)


def _check_expected(found: _Found, product: int | None, bus: int | None, address: int | None) -> None:
    if found.ids is None:
        message = f"cannot check device index {found.index}: {quarlin.describe_status(found.query_status)}"
        raise WatchdogError(
            found.query_status, found.index, message, _problem(found.query_status), None,
            line=f"{message}; nothing written",
        )
    mismatch = _mismatch(found.index, found.ids, product, bus, address)
    if mismatch is not None:
        raise WatchdogError(None, found.index, mismatch, None, None, line=f"{mismatch}; nothing written")


def _access_refused(index: int) -> quarlin.QuarlinError | None:
    """Whether this process may open the device, as a write would; the
    refusal, with the library's reason, when it may not."""
    try:
        quarlin.check_access(index)
    except quarlin.QuarlinError as error:
        return error
    return None


def _cannot_open(index: int, refusal: quarlin.QuarlinError) -> str:
    return f"cannot open device index {index}: {refusal}"


def _check_access(found: _Found) -> None:
    """What a write would meet first: whether it may open the device."""
    refusal = _access_refused(found.index)
    if refusal is not None:
        message = _cannot_open(found.index, refusal)
        raise WatchdogError(refusal.status, found.index, message, None, None, access=str(refusal))


def _write(found: _Found, name: str, record: bytes, program: str) -> quarlin.RecordedWriteResult:
    try:
        return quarlin.recorded_vendor_write(found.index, REQUEST, 0, 0, record, program)
    except quarlin.RecordedWriteError as error:
        # The status as a signed 32-bit number, as watchdog-set prints it.
        signed = error.status - (1 << 32) if error.status >= 1 << 31 else error.status
        details = [f"device index {found.index}: {quarlin.describe_status(error.status)}"]
        # The status alone does not say what would let this user open it.
        refusal = _access_refused(found.index) if error.status == QUARLIN_ERROR_ACCESS_DENIED else None
        if refusal is not None:
            details.append(_cannot_open(found.index, refusal))
        # The index stayed with the device looked up, which left.
        if error.status == QUARLIN_ERROR_DISCONNECTED:
            details.append(f"the device found as {name} went away before the write, and no other device got the record")
        raise WatchdogError(
            error.status,
            found.index,
            f"Error {signed} setting watchdog config.",
            _problem(error.status),
            "\n".join(details),
            access=None if refusal is None else str(refusal),
            record_not_kept=error.not_kept,
        ) from None


class WatchdogInterrupted(KeyboardInterrupt):
    """Ctrl-C (SIGINT) came while set_watchdog wrote the record. The write
    was not abandoned halfway: a write the device held was cancelled, as
    watchdog-set cancels it, and the interrupt is raised once the outcome
    is known. result is the set's result when the record was written (None
    otherwise); error the WatchdogError the write failed with (None when it
    succeeded; status QUARLIN_ERROR_IO for a cancelled one)."""

    def __init__(self, result: WatchdogResult | None, error: WatchdogError | None) -> None:
        super().__init__("interrupted by SIGINT during the write: " + ("record written" if error is None else str(error)))
        self.result: Final = result
        self.error: Final = error

    @property
    def written(self) -> bool:
        return self.result is not None


def _holds_interrupts() -> bool:
    """Whether SIGINT is this set's to hold back during the write: Python's
    own KeyboardInterrupt, not held back already. (Held back in another
    thread than the main one, it reaches the main one, as before.)"""
    return _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler and _signal.SIGINT not in (
        _signal.pthread_sigmask(_signal.SIG_BLOCK, ())
    )


def _write_holding_interrupts(
    found: _Found, name: str, record: bytes, program: str
) -> tuple[quarlin.RecordedWriteResult | WatchdogError, bool]:
    """The write, with SIGINT held back: the library sees it pending and
    cancels a write the device holds, and the caller still learns the
    outcome. (the write's outcome or error, whether SIGINT came)."""
    holding = _holds_interrupts()
    interrupt = {_signal.SIGINT}
    previous = _signal.pthread_sigmask(_signal.SIG_BLOCK, interrupt) if holding else None
    try:
        outcome: quarlin.RecordedWriteResult | WatchdogError
        try:
            outcome = _write(found, name, record, program)
        except WatchdogError as error:
            outcome = error
        interrupted = holding and _signal.SIGINT in _signal.sigpending()
        if interrupted:
            # Taken here, so that it is raised with the outcome, not by
            # Python's handler once unblocked.
            _signal.sigwait(interrupt)
    finally:
        if previous is not None:
            _signal.pthread_sigmask(_signal.SIG_SETMASK, previous)
    return outcome, interrupted


def _prediction(index: int) -> quarlin.DeviceRecord | None:
    """The device's record for a dry run; None when it cannot be read."""
    try:
        return quarlin.get_device_record(index)
    except quarlin.QuarlinError:
        return None


def set_watchdog(
    config: WatchdogConfig,
    device: Device = "auto",
    *,
    dry_run: bool = False,
    expect_product: Expected | None = None,
    expect_bus: Expected | None = None,
    expect_address: Expected | None = None,
    program: str = "python3-quarlin",
) -> WatchdogResult:
    """Sends the record with request 0x2E, as watchdog-set does, and
    records the write on the host under the name program (1 to 31
    letters, digits, '-', '_' or '.'; a tool on top of the binding gives
    its own).

    The device is looked up by its name once (quarlin.find_device), and
    the record goes to the index found, which a device that took the
    other's place never gets. "auto" is used only when the device found
    has a compatible product ID (as the window does at start-up); another
    name is used unchecked, unless an expectation is given. expect_product
    (0 to 0xFFFF), expect_bus and expect_address (0 to 255, only together),
    ints or their text as watchdog-set's --expect options take it: nothing
    is written unless the device found (queried once, as for its product ID
    and names in the result) matches. A dry run looks the device up
    and checks it too, checks that this process may open it, and writes
    nothing. A write refused for access carries the library's reason.
    The result's changed is False when the device's record showed that it
    holds this record already (a dry run predicts it the same way);
    recorded is that record, record_not_kept why this write was not
    recorded ("" when it was: the write is made either way).
    Ctrl-C during the write raises WatchdogInterrupted (a KeyboardInterrupt)
    once the write has ended, saying whether the record was written."""
    if not isinstance(config, WatchdogConfig):
        raise TypeError(f"config must be a WatchdogConfig, not {type(config).__name__}")
    quarlin._program(program)
    name = parse_device(device)
    product = None if expect_product is None else _expected("expect_product", expect_product, 0xFFFF, PRODUCT_VALUES)
    bus = None if expect_bus is None else _expected("expect_bus", expect_bus, 0xFF, BUS_VALUES)
    address = None if expect_address is None else _expected("expect_address", expect_address, 0xFF, ADDRESS_VALUES)
    # A bus alone names no device, and an address means something only on
    # its bus.
    if (bus is None) != (address is None):
        raise ValueError(
            "expect_bus needs expect_address too" if bus is not None else "expect_address needs expect_bus too"
        )
    expecting = product is not None or bus is not None
    record = bytes(config)
    found = _find(name)
    if name == "auto":
        _check_automatic(found)
    if expecting:
        _check_expected(found, product, bus, address)
    if dry_run:
        _check_access(found)
        recorded, not_kept, failure, interrupted = _prediction(found.index), "", None, False
    else:
        outcome, interrupted = _write_holding_interrupts(found, name, record, program)
        if isinstance(outcome, WatchdogError):
            failure, recorded, not_kept = outcome, None, ""
        else:
            failure, (recorded, not_kept) = None, outcome
    product_id = None if found.ids is None else found.ids.product_id
    changed = recorded is None or not recorded.holds(REQUEST, 0, 0, record)
    result = WatchdogResult(
        found.index, name, product_id, found.query_status, found.port_path, found.serial_number, record, not dry_run,
        changed, recorded, not_kept,
    )
    if interrupted:
        raise WatchdogInterrupted(None if failure is not None else result, failure)
    if failure is not None:
        raise failure
    return result


def device_record(device: Device = "auto") -> quarlin.DeviceRecord:
    """What the device of that name (as set_watchdog takes it, "auto" only
    when compatible) was given since it was plugged in, as the host's
    records show it; nothing is sent to it. Raises WatchdogError as
    set_watchdog does when no device has the name."""
    name = parse_device(device)
    found = _find(name)
    if name == "auto":
        _check_automatic(found)
    try:
        return quarlin.get_device_record(found.index)
    except quarlin.QuarlinError as error:
        message = f"cannot read the record of device index {found.index}: {error}"
        raise WatchdogError(error.status, found.index, message, _problem(error.status), None) from None


def _fields(data: bytes) -> dict[str, int] | None:
    """The record's fields, when the data is a record."""
    if len(data) != RECORD_SIZE:
        return None
    fields, offset = {}, 0
    for name, width in RECORD_FIELDS:
        fields[name] = int.from_bytes(data[offset : offset + width], "little")
        offset += width
    return fields


def _sent_text(request: int, value: int, windex: int, data: bytes) -> str:
    """ "7D 00 01 F7 FF (timeout 12.5 s, ports A out, B in)", or for
    another write its request, value and index after the bytes."""
    text = _bytes_text(data) or "no data"
    fields = _fields(data) if (request, value, windex) == (REQUEST, 0, 0) else None
    if fields is None:
        return f"{text} (request 0x{request:02X}, value 0x{value:04X}, index 0x{windex:04X})"
    whole, tenth = divmod(fields["TimeoutTicks"], 10)
    seconds = f"{whole}.{tenth}" if tenth else f"{whole}"
    mask = fields["OutputMask"]
    return f"{text} (timeout {seconds} s, ports A {'out' if mask & 1 else 'in'}, B {'out' if mask & 2 else 'in'})"


def _time_text(time_ns: int) -> str:
    """RFC 3339 in UTC, to the second: "2027-01-04T22:10:00Z"."""
    seconds = time_ns // 1_000_000_000
    try:
        return _time.strftime("%Y-%m-%dT%H:%M:%SZ", _time.gmtime(seconds))
    except (OverflowError, OSError, ValueError):
        return f"{seconds} s after 1970"


def describe_record(record: quarlin.DeviceRecord | None) -> str:
    """What a device was given as its record shows it, in one line, as
    watchdog-set --list shows it after "given: ": the last write ("7D 00 01
    F7 FF (timeout 12.5 s, ports A out, B in) by watchdog-set (uid 0) at
    2027-01-04T22:10:00Z", and its status when it failed), "nothing
    recorded since it appeared", or "unknown: " and why."""
    if record is None:
        return "unknown: the record cannot be read"
    if record.state == RECORD_NONE:
        return "nothing recorded since it appeared"
    last = record.last
    if record.state != RECORD_KNOWN or last is None:
        return f"unknown: {record.reason}"
    text = (f"{_sent_text(last.request, last.value, last.windex, last.data)} by {last.program} (uid {last.uid}) "
            f"at {_time_text(last.time_ns)}")
    return text if last.status == 0 else f"{text}, which failed: {quarlin.describe_status(last.status)}"


def describe_config(config: WatchdogConfig) -> str:
    """The record as describe_record shows what it sends: "7D 00 01 F7 FF
    (timeout 12.5 s, ports A out, B in)"."""
    return _sent_text(REQUEST, 0, 0, bytes(config))
