"""What the binding's tests share: the programs CMake built, and child
processes with a fresh environment (the library reads its settings once
per process)."""

from __future__ import annotations

import json
import os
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


def child_environment(**settings: str) -> dict[str, str]:
    """This environment without the library's settings, plus these."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("QUARLIN_")}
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


def stand_in_library(folder: Path, source: str) -> Path:
    """A folder holding a libquarlin.so.1 built from this C source, for
    LD_LIBRARY_PATH: a library that is not the one the binding expects."""
    from quarlin._constants import SONAME

    (folder / "stand_in.c").write_text(source + "\n")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(folder / SONAME), str(folder / "stand_in.c")], check=True)
    return folder


sys.path.insert(0, str(Path(__file__).parent))
