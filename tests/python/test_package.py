"""The package as its users build it: mypy --strict on it, and pip
installing it from the tree (offline, Debian's setuptools), with its
constants generated from the sources of the tree or of QUARLIN_SOURCE_DIR,
and the vendor file of QUARLIN_VENDOR_FILE."""

from __future__ import annotations

import ast
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import PYTHON, built, python_json, run_python

SOURCE = Path(built("WATCHDOG_TEST_SOURCE_DIR"))
sys.path.insert(0, str(SOURCE / "python"))
import generate_constants  # noqa: E402


def test_mypy_strict_finds_nothing(tmp_path: Path) -> None:
    tree = Path(built("PYTHONPATH").split(os.pathsep)[0])
    done = subprocess.run(
        [PYTHON, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         str(tree / "quarlin"), str(SOURCE / "python" / "generate_constants.py")],
        capture_output=True, text=True, timeout=200,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def pip_install(tmp_path: Path, project: Path, **settings: str) -> subprocess.CompletedProcess[str]:
    venv = tmp_path / "venv"
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    environment = {k: v for k, v in os.environ.items() if not k.startswith("QUARLIN_") and k != "PYTHONPATH"}
    return subprocess.run(
        [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q", str(project)],
        env=environment | settings, capture_output=True, text=True, timeout=200,
    )


@pytest.mark.parametrize("where", ["tree", "source-dir"])
def test_pip_installs_it(where: str, tmp_path: Path) -> None:
    # A copy, for pip's build writes beside the sources.
    copy = tmp_path / "src"
    shutil.copytree(SOURCE / "python", copy / "python")
    settings = {}
    if where == "tree":
        for name in generate_constants.SOURCES:
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(SOURCE / name, copy / name)
    else:
        settings = {"QUARLIN_SOURCE_DIR": str(SOURCE), "QUARLIN_VENDOR_FILE": "/x/y"}
    done = pip_install(tmp_path, copy / "python", **settings)
    assert done.returncode == 0, done.stdout + done.stderr
    python = str(tmp_path / "venv" / "bin" / "python")
    code = (
        "import json, pathlib, importlib.metadata as m, quarlin; from quarlin.watchdog import *\n"
        "files = sorted(p.name for p in pathlib.Path(quarlin.__file__).parent.iterdir() if p.is_file())\n"
        "print(json.dumps([m.version('quarlin'), files, quarlin._constants.VENDOR_FILE, len(quarlin.STATUS_TABLE),"
        " WatchdogConfig('12.5', port_a='output=0xF7').text(), quarlin.version().text]))"
    )
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"} | {"QUARLIN_SIMULATE": "0=0x8040"}
    ran = subprocess.run([python, "-c", code], env=environment, capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert ran.returncode == 0, ran.stderr
    in_tree = python_json(code.replace("m.version('quarlin')", "None"), QUARLIN_SIMULATE="0=0x8040")
    assert isinstance(in_tree, list)
    installed = json.loads(ran.stdout)
    # The package's version is the header's, and so the built library's.
    header = SOURCE / generate_constants.QUARLIN_H
    defines = generate_constants.parse_defines(header, generate_constants.parse_macros(header))
    version = ".".join(str(defines[f"HEADER_VERSION_{part}"]) for part in ("MAJOR", "MINOR", "PATCH", "TWEAK"))
    assert installed[0] == in_tree[5] == version
    assert installed[1] == ["__init__.py", "__main__.py", "_constants.py", "_record.py", "py.typed", "watchdog.py"]
    # The vendor file is the tree's default unless QUARLIN_VENDOR_FILE names the build's.
    assert installed[2] == settings.get("QUARLIN_VENDOR_FILE", generate_constants.parse_vendor_file(SOURCE))
    assert installed[3:] == in_tree[3:]


def test_without_the_sources_the_build_says_where_they_go(tmp_path: Path) -> None:
    shutil.copytree(SOURCE / "python", tmp_path / "alone")
    done = pip_install(tmp_path, tmp_path / "alone")
    assert done.returncode != 0
    assert f"lacks {', '.join(generate_constants.SOURCES)}: build from the source tree, or set QUARLIN_SOURCE_DIR" in (
        done.stderr
    )


def test_a_set_from_a_fresh_interpreter_imports_nothing_heavy() -> None:
    """What python/README.md promises for a script started for one set:
    typing, dataclasses, threading, signal and decimal (and the re, enum,
    collections and functools they bring) cost a fresh interpreter more
    than the set itself."""
    # Printed without json, which would import re.
    done = run_python(
        "import sys\n"
        "from quarlin.watchdog import WatchdogConfig, set_watchdog\n"
        "set_watchdog(WatchdogConfig('12.5', port_a='output=0xF7'))\n"
        "print(sorted(sys.modules))",
        QUARLIN_SIMULATE="0=0x8040",
    )
    assert done.returncode == 0, done.stderr
    loaded = set(ast.literal_eval(done.stdout))
    assert {"quarlin.watchdog", "ctypes"} <= loaded
    heavy = {"typing", "dataclasses", "threading", "signal", "decimal", "re", "enum", "collections", "functools"}
    assert heavy & loaded == set()
