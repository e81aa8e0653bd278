"""What the binding's tests share: the programs CMake built, and child
processes with a fresh environment (the library reads its settings once
per process)."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

PYTHON = "/usr/bin/python3"


def built(variable: str) -> str:
    """A program the build made, named by the ctest environment."""
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run this test through ctest (ctest -R python.)")
    return path


@pytest.fixture(autouse=True)
def record_dir(tmp_path_factory: pytest.TempPathFactory, monkeypatch: pytest.MonkeyPatch) -> Path:
    """A record directory of each test's own, for it and its child
    processes: no test writes the host's, or sees another test's records."""
    path = tmp_path_factory.mktemp("records")
    monkeypatch.setenv("QUARLIN_RECORD_DIR", str(path))
    return path


def child_environment(**settings: str) -> dict[str, str]:
    """This environment without the library's settings but the test's
    record directory, plus these."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("QUARLIN_") or k == "QUARLIN_RECORD_DIR"}
    environment.update(settings)
    return environment


def run(argv: list[str], **settings: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(argv, env=child_environment(**settings), capture_output=True, text=True, timeout=120)


def run_python(code: str, **settings: str) -> subprocess.CompletedProcess[str]:
    return run([PYTHON, "-c", code], **settings)


def python_json(code: str, **settings: str) -> object:
    """Runs code that prints one JSON value as its last line; returns it."""
    done = run_python(code, **settings)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def trace_lines(path: Path, call: str) -> list[str]:
    return [line for line in path.read_text().splitlines() if line.startswith(call + "(")] if path.exists() else []


WRITE_CALLS = ("GenericVendorWrite(", "QuarlinRecordedVendorWrite(")


def writes(lines: list[str]) -> list[str]:
    """The writes among trace lines, recorded or not, without what a
    recorded one says of the record before it and of its keeping:
    "QuarlinRecordedVendorWrite(DeviceIndex=0, ..., Program=python3-quarlin) = 0"."""
    return [line.partition(" Before: ")[0].partition(" NotKept=")[0] for line in lines if line.startswith(WRITE_CALLS)]


def traced_writes(path: Path) -> list[str]:
    return writes(path.read_text().splitlines()) if path.exists() else []


def transfers(path: Path) -> list[str]:
    """What the traced writes sent and how each ended, whichever call and
    program made them: "DeviceIndex=0, Request=0x2E, Value=0x0000,
    Index=0x0000, DataSize=5, Data=7D 00 01 F7 FF = 0"."""
    sent = []
    for write in traced_writes(path):
        # A line of another form is kept whole, for the comparison to show.
        match = re.fullmatch(r"\w+\((DeviceIndex=.*?, Data=[^,)]*)(?:, Program=[^)]*)?\) = (\d+)", write)
        sent.append(f"{match.group(1)} = {match.group(2)}" if match else write)
    return sent


def stand_in_library(folder: Path, source: str) -> Path:
    """A folder holding a libquarlin.so.1 built from this C source, for
    LD_LIBRARY_PATH: a library that is not the one the binding expects."""
    from quarlin._constants import SONAME

    (folder / "stand_in.c").write_text(source + "\n")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(folder / SONAME), str(folder / "stand_in.c")], check=True)
    return folder


sys.path.insert(0, str(Path(__file__).parent))
