#!/usr/bin/env python3
"""check-layers.py [SRC_DIR]: the include directions under src/ stay as designed.

Each folder under src/ is a layer; a file may include headers of its own layer and of
the layers below it, never of one above:

    app -> shell -> bridge -> core -> os -> base

The portable layers (base, core, bridge) also include no platform header: their
angle-bracket includes are C++ standard headers (no ".h"), or the few portable
libraries named in PORTABLE_LIBRARIES.

Prints one line per wrong include ("file:line: ...") and exits 1 when there is any,
0 otherwise. A ctest entry runs it.
"""

import pathlib
import re
import sys

LAYERS = ["base", "os", "core", "bridge", "shell", "app"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}
PORTABLE = {"base", "core", "bridge"}
# Libraries the portable layers may use: the test framework and the Brotli decoder.
PORTABLE_LIBRARIES = ("gtest/", "gmock/", "brotli/")
SOURCE_SUFFIXES = {".h", ".cc", ".inc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def problems(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src)
        layer = relative.parts[0]
        if layer not in RANK:
            if len(relative.parts) > 1:
                yield f"{relative}: folder '{layer}' is no layer (known: {', '.join(LAYERS)})"
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            where = f"{relative}:{number}"
            if kind == "<":
                if layer in PORTABLE and name.endswith(".h") and not name.startswith(PORTABLE_LIBRARIES):
                    yield f"{where}: the portable layer '{layer}' includes the platform header <{name}>"
                continue
            target = name.split("/", 1)[0] if "/" in name else None
            if target is None:
                continue  # a file beside it or a generated one of the same target
            if target not in RANK:
                yield f"{where}: \"{name}\" names no layer"
            elif RANK[target] > RANK[layer]:
                yield f"{where}: '{layer}' includes \"{name}\" from the higher layer '{target}'"


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parent.parent / "src")
    found = list(problems(src))
    for line in found:
        print(line)
    if found:
        print(f"check-layers: {len(found)} include(s) point the wrong way", file=sys.stderr)
        return 1
    print("check-layers: every include under src/ points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
