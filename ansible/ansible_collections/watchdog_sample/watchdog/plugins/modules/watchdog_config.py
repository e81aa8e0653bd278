#!/usr/bin/python
# Copyright (c) 2026 The watchdog-sample developers
# MIT License (see LICENSE)

from __future__ import annotations

DOCUMENTATION = r"""
module: watchdog_config
short_description: Set the watchdog of a USB digital-I/O device
description:
  - Sends the watchdog configuration (the timeout, which of the two 8-bit
    ports are outputs and their levels) to the device in one vendor request
    (0x2E), as C(watchdog-set) and the window program do.
  - Runs on the managed host with the Python binding C(quarlin)
    (Debian package C(python3-quarlin)) and the device library; neither Qt
    nor C(watchdog-set) is needed there.
  - The device cannot be asked for its configuration, so the host records
    each write (in C(/run/quarlin), for the device as it is plugged in now),
    as C(watchdog-set) does. The task reports C(changed) unless the record
    shows that the last write made to this device since it was plugged in
    was the same record and succeeded; a device plugged in again, a failed
    last write, or a record that cannot be trusted counts as changed. The
    record is sent in any case. The window program writes no files, so its
    writes are not recorded; after a set from the window, a task may report
    no change although it set the device back.
  - With C(--diff), C(before) is what the record shows the device was
    given, as C(watchdog-set --list) shows it (the last write's bytes and
    what they set, who wrote them when, and its status if it failed;
    C(nothing recorded since it appeared); or C(unknown:) and why), and
    C(after) the record this task sends.
  - A failed write, a name no device has, an automatic device that names
    no compatible device, or a device that is not the one
    I(expect_product), I(expect_bus) and I(expect_address) name, fails the
    task with C(watchdog-set)'s message.
  - In check mode C(changed) is predicted from the record in the same way,
    and a host whose write could not succeed fails too, through the same
    lookups and without a write - no device of that name, no vendor ID
    configured, or a device this host's user may not open (with the
    library's reason, which names the node, who may open it and what would
    give access).
  - The device library's settings reach it through the environment of the
    task (C(QUARLIN_SIMULATE), C(QUARLIN_TRACE), C(QUARLIN_USB_VENDORS));
    see libquarlin(7).
version_added: "2.0.0"
author:
  - The watchdog-sample developers (@watchdog-sample)
options:
  timeout:
    description:
      - The watchdog timeout in seconds, 0 to 6553.5, at most one decimal,
        as C(watchdog-set --timeout), given as text; quote it in YAML
        (C("12.5")).
      - A YAML number is refused, with the hint to quote it. YAML reads
        some unquoted values as other numbers before the module sees them
        (C(010) as 8, C(1:30) as 90), which no module can tell from the
        number written.
    type: raw
    required: true
  port_a:
    description:
      - Port A, as C(watchdog-set --port-a), C(input) or C(output=LEVELS),
        LEVELS being hexadecimal C(0xF7), binary C(0b11110111), C(high) or
        C(low); bit 0 is the port's bit 0. An input's levels are sent as
        all ones.
    type: str
    default: input
  port_b:
    description:
      - Port B, as I(port_a).
    type: str
    default: input
  device:
    description:
      - The device, by a name as C(watchdog-set --device) takes it, looked
        up once; the record goes to the index found.
      - C(auto), the one compatible device (used only when it is
        compatible); an index 0 to 31; C(path:) and the port path the
        kernel gives the socket it is plugged into (C(path:1-1.4), as in
        C(/sys/bus/usb/devices)), which stays the same across a replug;
        or C(serial:) and its USB serial number (C(serial:A1B2), exact),
        which stays with the device.
      - A device named other than C(auto) is used unchecked unless an
        I(expect_*) option is given.
      - Quote an index in YAML (C("10")). A YAML number is taken only from
        0 to 7, which every YAML reading gives as written; any other is
        refused with the hint to quote it, since YAML reads some unquoted
        values as other numbers before the module sees them (C(010) as 8,
        C(1:30) as 90), and the record would go to another device.
    type: raw
    default: auto
  expect_product:
    description:
      - Write only if the device the index names has this product ID, an
        int or its text, decimal or C(0x) hexadecimal (C(32832), C(0x8040)),
        as C(watchdog-set --expect-product). The device is queried first;
        otherwise the task fails with what it found, and nothing is written.
    type: raw
  expect_bus:
    description:
      - Write only if the device the index names is on this bus (0 to 255,
        as C(watchdog-set --list) shows it) at I(expect_address), as
        C(watchdog-set --expect-bus); an index can name another device once
        one was unplugged or plugged in.
      - Required together with I(expect_address). One alone fails the task
        with C(watchdog-set)'s words, which name the missing one, such as
        C(expect_bus needs expect_address too).
    type: raw
  expect_address:
    description:
      - The device address (0 to 255) on I(expect_bus), as
        C(watchdog-set --expect-address); required together with I(expect_bus).
    type: raw
attributes:
  check_mode:
    support: full
    description: The dry run, C(watchdog-set --dry-run) - the device is looked up, checked against the I(expect_*) options and opened and closed again to see that the write could go through, C(changed) predicted from its record and the record reported; nothing is written.
  diff_mode:
    support: full
    description: C(before) is what the host's record shows the device was given, C(after) the record sent.
requirements:
  - python3-quarlin (the Python binding quarlin) and libquarlin1 on the managed host
notes:
  - The options follow the rules of watchdog-set(1), the command-line
    program.
  - A user over ssh is not the user at the seat, whom the library's udev rule
    gives the devices; use C(become), or a group (libquarlin(7)).
"""

EXAMPLES = r"""
- name: Set the watchdog to 12.5 s, port A an output with levels 0xF7
  watchdog_sample.watchdog.watchdog_config:
    timeout: "12.5"
    port_a: output=0xF7

- name: The device at index 2, port B all low, 60 s
  watchdog_sample.watchdog.watchdog_config:
    device: 2
    timeout: "60"
    port_b: output=low
  become: true

# The device in a given socket of each host, whatever index it got.
- name: The device plugged into port 4 of the hub on port 1 of bus 1
  watchdog_sample.watchdog.watchdog_config:
    device: path:1-1.4
    timeout: "30"

# Each host's device as watchdog-set --list showed it, pinned in the
# inventory (host vars watchdog_index, watchdog_bus, watchdog_address):
# a host whose index now names another device fails and writes nothing.
- name: Set the listed device, or none
  watchdog_sample.watchdog.watchdog_config:
    device: "{{ watchdog_index }}"
    expect_bus: "{{ watchdog_bus }}"
    expect_address: "{{ watchdog_address }}"
    timeout: "10"
  become: true
"""

RETURN = r"""
device:
  description: The index the device was found at and the record written to; null when no device has the name.
  returned: when the options are valid
  type: int
  sample: 0
device_name:
  description: The name the device was looked up by, as the library takes it (C(auto), C(2), C(path:1-1.4), C(serial:A1B2)).
  returned: when the options are valid
  type: str
  sample: path:1-1.4
device_text:
  description: The device as C(watchdog-set --dry-run) shows it.
  returned: success
  type: str
  sample: "0 (auto: product ID 0x8040, path 1-1.4, serial A1B2)"
port_path:
  description: The device's port path; null when the library could not tell it.
  returned: success
  type: str
  sample: "1-1.4"
serial_number:
  description: The device's USB serial number, empty for one without; null when the library could not tell it.
  returned: success
  type: str
  sample: A1B2
product_id:
  description: The device's product ID; null when its query failed.
  returned: success
  type: int
  sample: 32832
request:
  description: The vendor request.
  returned: always
  type: int
  sample: 46
record:
  description: The 5 bytes of the record, as the library's trace shows them.
  returned: when the options are valid
  type: str
  sample: "7D 00 01 F7 FF"
written:
  description: Whether the record was sent (false in check mode).
  returned: success
  type: bool
  sample: true
recorded:
  description: What the host's record showed the device was given before this task (in check mode, now), as C(--diff)'s C(before) and C(watchdog-set --list) show it - the last write, C(nothing recorded since it appeared), or C(unknown:) and why.
  returned: success
  type: str
  sample: "7D 00 01 F7 FF (timeout 12.5 s, ports A out, B in) by ansible (uid 0) at 2027-01-04T22:10:00Z"
record_not_kept:
  description: Why this write was not recorded on the host (the record directory is missing, say); null when it was, or nothing was written. The write is made either way, and the next task reports C(changed).
  returned: success, and when a write failed
  type: str
status:
  description: The library's status of the write (0 for success) or of the failed lookup or check; null when the automatic index named a device that is not compatible, the device is not the expected one, or nothing was written.
  returned: when the options are valid
  type: int
  sample: 0
status_name:
  description: The status's name.
  returned: when the options are valid
  type: str
  sample: QUARLIN_SUCCESS
problem:
  description: Why no device can be reached, when no USB vendor ID is configured; null otherwise.
  returned: failure
  type: str
access:
  description: Why this host's user may not open the device, when that is what failed (check mode, or a write refused with status 5); null otherwise.
  returned: failure
  type: str
"""

from ansible.module_utils.basic import AnsibleModule

try:
    import quarlin
    from quarlin.watchdog import (
        REQUEST,
        WatchdogConfig,
        WatchdogError,
        describe_config,
        describe_record,
        parse_device,
        set_watchdog,
    )

    QUARLIN_IMPORT_ERROR = None
except ImportError as error:
    QUARLIN_IMPORT_ERROR = error


def scalar_text(value):
    """A YAML number as its decimal text, as the command line would get it."""
    if isinstance(value, bool):
        return value
    if isinstance(value, float):
        return repr(value)
    return value


YAML_NUMBER = "is a YAML number, which YAML may have read otherwise than written (010 as 8, 1:30 as 90)"
# The integers that every YAML reading gives as written: octal and decimal
# agree below 8, and base 60 gives no number below 60 (1:00 is 60).
UNCHANGED_BY_YAML = range(8)


def timeout_text(value):
    """The timeout as the task wrote it: a YAML number may not be what was
    written (010 is read as 8, 1:30 as 90)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        raise ValueError('timeout %r %s: quote it, e.g. timeout: "12.5"' % (value, YAML_NUMBER))
    return value


def device_as_written(value):
    """The device's name as the task wrote it: an index that YAML read as a
    number is taken only where no reading could have changed it, for the
    record would go to another device."""
    if isinstance(value, int) and not isinstance(value, bool) and value not in UNCHANGED_BY_YAML:
        raise ValueError('device %r %s: quote the name, e.g. device: "10"' % (value, YAML_NUMBER))
    return scalar_text(value)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            timeout=dict(type="raw", required=True),
            port_a=dict(type="str", default="input"),
            port_b=dict(type="str", default="input"),
            device=dict(type="raw", default="auto"),
            expect_product=dict(type="raw"),
            # Not required_together: the binding's "expect_bus needs
            # expect_address too" says which one is missing.
            expect_bus=dict(type="raw"),
            expect_address=dict(type="raw"),
        ),
        supports_check_mode=True,
    )
    if QUARLIN_IMPORT_ERROR is not None:
        module.fail_json(
            msg="the Python binding quarlin is not installed on this host (install python3-quarlin): %s"
            % QUARLIN_IMPORT_ERROR
        )
    params = module.params
    result = {"request": REQUEST}
    try:
        config = WatchdogConfig(timeout_text(params["timeout"]), port_a=params["port_a"], port_b=params["port_b"])
        result["record"] = config.text()
        result["device_name"] = parse_device(device_as_written(params["device"]))
        expected = {k: scalar_text(params[k]) for k in ("expect_product", "expect_bus", "expect_address")}
        done = set_watchdog(config, result["device_name"], dry_run=module.check_mode, program="ansible", **expected)
    except (TypeError, ValueError) as error:
        module.fail_json(msg=str(error), **result)
    except WatchdogError as error:
        module.fail_json(
            msg=" ".join(str(error).split("\n")),
            device=error.device,
            status=error.status,
            status_name=error.status_name,
            problem=error.problem,
            access=error.access,
            record_not_kept=error.record_not_kept or None,
            **result,
        )
    except OSError as error:
        module.fail_json(msg=str(error), **result)
    if module._diff:
        result["diff"] = {
            "before": describe_record(done.recorded) + "\n",
            "after": describe_config(config) + "\n",
            "before_header": "the host's record of device %s" % done.device_text,
            "after_header": "the record sent" if done.written else "the record check mode would send",
        }
    module.exit_json(
        changed=done.changed,
        recorded=describe_record(done.recorded),
        record_not_kept=done.record_not_kept or None,
        device=done.device,
        device_text=done.device_text,
        port_path=done.port_path,
        serial_number=done.serial_number,
        product_id=done.product_id,
        written=done.written,
        status=0 if done.written else None,
        status_name=quarlin.find_status(0).name if done.written else None,
        **result,
    )


if __name__ == "__main__":
    main()
