#!/usr/bin/env python3
"""node_exporter_test.py WATCHDOG_SET EMULATED_USB_BUS

watchdog-set's metrics as Debian's prometheus-node-exporter serves them:
node_exporter on a free loopback port with its textfile collector alone,
reading a folder of the test's own, and two devices on an emulated USB bus
(umockdev), one with a serial number whose label needs escaping. After each
step (the metrics alone, a write to each device, one replugged and its
write refused, one unplugged) watchdog-set --metrics writes the file and one scrape must show
exactly the watchdog_set_* series of each device that the records give:
there or gone, configured or not, with the timeout, output mask, time of the
last write and failures. Exits 77 (skipped) without node_exporter or
umockdev, unless WATCHDOG_REQUIRE_NODE_EXPORTER=1 (CI) makes that a failure.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from emulated_bus import BusError, BusUnavailable, EmulatedBus  # noqa: E402

SKIPPED = 77
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
METRICS = "watchdog-set.prom"
PREFIX = "watchdog_set_device_"
# One series: NAME{LABELS} VALUE, the labels as the text format escapes them.
SERIES = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$")
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')
UNESCAPE = {"\\\\": "\\", '\\"': '"', "\\n": "\n"}


class Failure(Exception):
    pass


def skip(reason):
    # CI installs what the test needs, and the test must not pass there by
    # skipping.
    if os.environ.get("WATCHDOG_REQUIRE_NODE_EXPORTER") == "1":
        raise Failure(reason)
    print(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)


def labels(text):
    found, at = {}, 0
    while at < len(text):
        match = LABEL.match(text, at)
        if not match:
            raise Failure(f"unreadable labels {{{text}}}")
        found[match.group(1)] = re.sub(r"\\.", lambda m: UNESCAPE.get(m.group(0), m.group(0)), match.group(2))
        at = match.end()
    return found


def parse(exposition):
    """[(name, labels, value)] of the series in a scrape."""
    series = []
    for line in exposition.splitlines():
        if not line or line.startswith("#"):
            continue
        match = SERIES.match(line)
        if not match:
            raise Failure(f"node_exporter served a line that is no series: {line!r}")
        series.append((match.group(1), labels(match.group(2) or ""), float(match.group(3))))
    return series


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NodeExporter:
    """node_exporter with the textfile collector alone, on DIRECTORY."""

    def __init__(self, directory, log):
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
        # The port is free when picked, and may be taken before node_exporter
        # binds it: then it ends at once, and another port is tried.
        for _ in range(5):
            self.url = f"http://127.0.0.1:{free_port()}/metrics"
            self.process = subprocess.Popen(
                [NODE_EXPORTER, f"--web.listen-address={self.url.split('/')[2]}", "--collector.disable-defaults",
                 "--collector.textfile", f"--collector.textfile.directory={directory}"],
                stdout=log, stderr=log, env=env)
            deadline = time.monotonic() + 15
            while self.process.poll() is None and time.monotonic() < deadline:
                try:
                    self.scrape()
                    return
                except (urllib.error.URLError, ConnectionError):
                    time.sleep(0.05)
            self.stop()
        log.seek(0)
        raise Failure(f"node_exporter did not come up on a loopback port:\n{log.read().decode(errors='replace')}")

    def scrape(self):
        with urllib.request.urlopen(self.url, timeout=5) as answer:
            return answer.read().decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    watchdog_set, bus_program = sys.argv[1:]
    for program in (NODE_EXPORTER, shutil.which("umockdev-wrapper")):
        if not program or not os.access(program, os.X_OK):
            skip(f"{program or 'umockdev-wrapper'} is not installed (scripts/install-deps installs it)")

    with tempfile.TemporaryDirectory() as work, open(f"{work}/node_exporter.log", "w+b") as log:
        for folder in ("textfiles", "records", "bus"):
            os.mkdir(f"{work}/{folder}")
        exporter = NodeExporter(f"{work}/textfiles", log)
        try:
            try:
                bus = EmulatedBus(bus_program, f"{work}/bus")
            except BusUnavailable as unavailable:
                skip(str(unavailable))
            try:
                run_steps(watchdog_set, bus, exporter, work)
            except BusError as error:
                raise Failure(str(error))
            finally:
                bus.stop()
        finally:
            exporter.stop()
    print("node_exporter served each step's watchdog_set_* series as the records give them")
    return 0


# The devices: their port paths, and b's serial number with the characters
# a label value escapes (the bus takes no spaces).
PATHS = {"a": "1-1", "b": "1-2.3"}
SERIALS = {"a": "", "b": 'Q"7\\x'}


def run_steps(watchdog_set, bus, exporter, work):
    env = dict(os.environ, **bus.environment(), QUARLIN_USB_VENDORS="0x1234", QUARLIN_RECORD_DIR=f"{work}/records")
    env.pop("QUARLIN_SIMULATE", None)
    metrics = ["--metrics", f"{work}/textfiles/{METRICS}"]
    bus.plug("a", 1, "1")
    bus.plug("b", 1, "2.3", SERIALS["b"])

    # Each step: what it does, the options of its run besides --metrics, its
    # exit status, and then every device's series, by name without the
    # prefix ("written": a time during this test).
    unconfigured = {"present": 1, "configured": 0, "write_failures_total": 0}
    refused = {"present": 1, "configured": 0, "last_write_timestamp_seconds": "written", "write_failures_total": 1}

    def given(timeout, mask, present=1):
        return {"present": present, "configured": 1, "timeout_seconds": timeout, "output_mask": mask,
                "last_write_timestamp_seconds": "written", "write_failures_total": 0}

    write_a = ["--device", "path:1-1", "--timeout", "12.5", "--port-a", "output=0xF7"]
    steps = [
        ("the metrics alone", lambda: None, [], 0, {"a": unconfigured, "b": unconfigured}),
        ("a written", lambda: None, write_a, 0, {"a": given(12.5, 1), "b": unconfigured}),
        ("b written", lambda: None, ["--device", "path:1-2.3", "--timeout", "60", "--port-b", "output=0x0F"], 0,
         {"a": given(12.5, 1), "b": given(60, 2)}),
        # A new appearance of a: nothing given to it yet.
        ("a replugged", lambda: (bus.unplug("a"), bus.plug("a", 1, "1")), [], 0,
         {"a": unconfigured, "b": given(60, 2)}),
        # Its write refused: counted, and still not configured.
        ("a's write refused", lambda: bus.answer("a", "stall"), write_a, 1, {"a": refused, "b": given(60, 2)}),
        # b's appearance left: what it was given, and that it is gone.
        ("b unplugged", lambda: bus.unplug("b"), [], 0, {"a": refused, "b": given(60, 2, present=0)}),
    ]
    started = time.time()
    for what, change, options, status, expected in steps:
        change()
        done = subprocess.run([watchdog_set, *options, *metrics], env=env, capture_output=True, text=True)
        # A good run says nothing on standard error: its record was kept.
        if done.returncode != status or (status == 0 and done.stderr):
            raise Failure(f"{what}: watchdog-set {' '.join(options + metrics)} ended with {done.returncode}, "
                          f"not {status}:\n{done.stdout}{done.stderr}")
        check_scrape(what, parse(exporter.scrape()), expected, started, time.time())
        print(f"{what}: node_exporter serves {expected}")


def check_scrape(what, series, expected, started, now):
    errors = [value for name, _, value in series if name == "node_textfile_scrape_error"]
    if errors != [0]:
        raise Failure(f"{what}: node_exporter could not read the metrics file (node_textfile_scrape_error {errors})")
    got = {}
    for name, label_set, value in series:
        if not name.startswith(PREFIX):
            continue
        device = next((d for d, p in PATHS.items() if label_set.get("path") == p), None)
        if device is None:
            raise Failure(f"{what}: a series of no device of the test: {name} {label_set}")
        want_labels = {"path": PATHS[device], "serial": SERIALS[device], "product_id": "0x8040"}
        if label_set != want_labels:
            raise Failure(f"{what}: {name} of {device} has the labels {label_set}, not {want_labels}")
        short = name[len(PREFIX):]
        if short in got.get(device, {}):
            raise Failure(f"{what}: {name} twice for device {device}")
        if short == "last_write_timestamp_seconds":
            if not started <= value <= now + 1:
                raise Failure(f"{what}: {name} of {device} is {value}, not a time during this test ({started} to {now})")
            value = "written"
        got.setdefault(device, {})[short] = value
    if got != expected:
        raise Failure(f"{what}: node_exporter serves\n  {got}\ninstead of\n  {expected}")


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
