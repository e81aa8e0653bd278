"""emulated_usb_bus (tests/install/emulated_usb_bus.cpp) from Python: an
emulated USB bus under umockdev's wrapper that outlives the programs using
it, driven through its FIFO, for tests that plug, replug and unplug
devices between whole program runs."""

import os
import shutil
import subprocess
import time

# emulated_usb_bus's exit status when umockdev's preload is missing.
UNAVAILABLE = 77


class BusUnavailable(Exception):
    """umockdev cannot emulate a bus here: the test is skipped."""


class BusError(Exception):
    """The bus ended, or did not do what it was told in time."""


class EmulatedBus:
    def __init__(self, program, directory):
        if shutil.which("umockdev-wrapper") is None:
            raise BusUnavailable("umockdev-wrapper is not installed (scripts/install-deps installs it)")
        self.directory = directory
        os.mkfifo(f"{directory}/commands")
        self.process = subprocess.Popen(["umockdev-wrapper", program, directory], stderr=subprocess.PIPE)
        # Read and write: opening never waits for the bus, which may end first.
        self.commands = os.fdopen(os.open(f"{directory}/commands", os.O_RDWR), "w")
        self.umockdev_dir = self.wait_for(lambda: self.read("umockdev-dir"), "the bus to come up")

    def environment(self):
        """What a program needs to see the bus: umockdev's preload and folder."""
        return {"LD_PRELOAD": "libumockdev-preload.so.0", "UMOCKDEV_DIR": self.umockdev_dir}

    def read(self, name):
        try:
            with open(f"{self.directory}/{name}") as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def wait_for(self, condition, what):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                reason = self.process.stderr.read().decode(errors="replace").strip()
                if self.process.returncode == UNAVAILABLE:
                    raise BusUnavailable(reason)
                raise BusError(f"the emulated bus ended with {self.process.returncode}: {reason}")
            value = condition()
            if value is not None and value is not False:
                return value
            time.sleep(0.01)
        raise BusError(f"waited in vain for {what}: {self.read('errors')}")

    def command(self, line):
        self.commands.write(line + "\n")
        self.commands.flush()

    def plug(self, name, bus, ports, serial=""):
        self.command(f"plug {name} {bus} {ports} {serial}")
        self.wait_for(lambda: self.read(f"{name}.syspath"), f"{name} to be plugged in")

    def answer(self, name, answer):
        self.command(f"answer {name} {answer}")
        self.wait_for(lambda: self.read(f"{name}.answer") == answer, f"{name} to {answer}")

    def unplug(self, name):
        self.command(f"unplug {name}")
        self.wait_for(lambda: self.read(f"{name}.syspath") is None, f"{name} to be unplugged")

    def transfers(self, name):
        """Every control transfer device NAME received, over all its appearances."""
        text = self.read(f"{name}.transfers")
        return text.splitlines() if text else []

    def stop(self):
        try:
            self.command("quit")
            self.process.wait(timeout=15)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.commands.close()
