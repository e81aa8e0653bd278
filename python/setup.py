"""Builds the quarlin package; its constants (statuses, automatic index,
compatibility rule, version) are generated from the library's C headers,
found in the tree (../device/include) or in QUARLIN_INCLUDE_DIR, e.g.
/usr/include from libquarlin-dev."""

import os
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
import generate_constants  # noqa: E402


def include_dir() -> Path:
    chosen = os.environ.get("QUARLIN_INCLUDE_DIR")
    directory = Path(chosen) if chosen else here.parent / "device" / "include"
    if not (directory / "quarlin" / "status.def").is_file():
        sys.exit(
            f"setup.py: {directory}/quarlin/status.def is missing: build from the source tree, "
            "or set QUARLIN_INCLUDE_DIR to the directory that holds quarlin/status.def and quarlin/quarlin.h"
        )
    return directory


class BuildWithConstants(build_py):
    def run(self) -> None:
        super().run()
        if not self.dry_run:
            target = Path(self.build_lib) / "quarlin" / "_constants.py"
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(generate_constants.generate(include_dir()), encoding="utf-8")


header = include_dir() / "quarlin" / "quarlin.h"
defines = generate_constants.parse_defines(header, generate_constants.parse_macros(header))
# The package's layout here rather than in pyproject.toml, whose
# [tool.setuptools] table Debian 12's setuptools still calls beta.
setup(
    packages=["quarlin"],
    package_data={"quarlin": ["py.typed"]},
    version=".".join(str(defines[f"HEADER_VERSION_{part}"]) for part in ("MAJOR", "MINOR", "PATCH", "TWEAK")),
    cmdclass={"build_py": BuildWithConstants},
)
