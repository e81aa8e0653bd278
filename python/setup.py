"""Builds the quarlin package; its constants (statuses, automatic index,
compatibility rule, version, soname, vendor file, record, messages) are
generated from the sources that own them, in the tree this folder is part
of (..) or in QUARLIN_SOURCE_DIR. The vendor file is the one
device/CMakeLists.txt sets unless QUARLIN_VENDOR_FILE names the one the
library was built with (cmake -DQUARLIN_VENDOR_FILE=...)."""

import os
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
import generate_constants  # noqa: E402


def source_dir() -> Path:
    chosen = os.environ.get("QUARLIN_SOURCE_DIR")
    directory = Path(chosen) if chosen else here.parent
    missing = [name for name in generate_constants.SOURCES if not (directory / name).is_file()]
    if missing:
        sys.exit(
            f"setup.py: {directory} lacks {', '.join(missing)}: build from the source tree, "
            "or set QUARLIN_SOURCE_DIR to the top of the tree"
        )
    return directory


class BuildWithConstants(build_py):
    def run(self) -> None:
        super().run()
        if not self.dry_run:
            target = Path(self.build_lib) / "quarlin" / "_constants.py"
            target.parent.mkdir(parents=True, exist_ok=True)
            text = generate_constants.generate(source_dir(), os.environ.get("QUARLIN_VENDOR_FILE") or None)
            target.write_text(text, encoding="utf-8")


header = source_dir() / generate_constants.QUARLIN_H
defines = generate_constants.parse_defines(header, generate_constants.parse_macros(header))
# The package's layout here rather than in pyproject.toml, whose
# [tool.setuptools] table Debian 12's setuptools still calls beta.
setup(
    packages=["quarlin"],
    package_data={"quarlin": ["py.typed"]},
    version=".".join(str(defines[f"HEADER_VERSION_{part}"]) for part in ("MAJOR", "MINOR", "PATCH", "TWEAK")),
    cmdclass={"build_py": BuildWithConstants},
)
