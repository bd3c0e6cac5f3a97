#!/usr/bin/env python3
"""size-breakdown.py LINK.map: what a linked Windows program is made of.

Reads a GNU ld link map (-Wl,-Map) and sums the sizes of the sections the loader maps
(code, read-only and writable data, unwind tables, imports, resources), grouped into
the parts of the program: the payload, the resources, the Brotli decoder and its
dictionary subset, each layer of our own code, and the C and C++ runtimes. Prints one
line per part, largest first, with the total.
"""
import collections
import re
import sys

LOADED = (".text", ".data", ".rdata", ".pdata", ".xdata", ".idata", ".rsrc", ".CRT", ".tls",
          ".reloc")
PARTS = [  # (part, pattern on the input file), first match wins
    ("payload", r"quorvex_payload"),
    ("resources (icon, version, manifest)", r"\.res$"),
    ("Brotli dictionary subset", r"brotli_dictionary_subset"),
    ("Brotli decoder", r"libbrotlidec"),
    ("shell (window, web view layer)", r"libquorvex_shell"),
    ("bridge (commands, access list, pages)", r"libquorvex_bridge"),
    ("os layer", r"libquorvex_os"),
    ("core", r"libquorvex_core"),
    ("app (entry, flow)", r"quorvex-setup\.dir"),
    ("C++ runtime (libstdc++, libgcc)", r"libstdc\+\+|libgcc"),
    ("C runtime and startup (MinGW, msvcrt)", r"libmingw|libmsvcrt|crt2|crtbegin|crtend|libmoldname"),
    ("import thunks and delay-load", r"lib(kernel32|advapi32|user32|gdi32|ole32)|_delay|dll"),
]


def part_of(name):
    for part, pattern in PARTS:
        if re.search(pattern, name):
            return part
    return "other"


def main():
    sizes = collections.Counter()
    lines = open(sys.argv[1], errors="replace").read().split("\n")
    for i, line in enumerate(lines):
        m = re.match(r"^ (\.[^\s]+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)", line)
        if m:
            section, size, name = m.group(1), int(m.group(3), 16), m.group(4)
        else:
            m = re.match(r"^ (\.[^\s]+)$", line)
            nxt = re.match(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)",
                           lines[i + 1]) if m and i + 1 < len(lines) else None
            if not nxt:
                continue
            section, size, name = m.group(1), int(nxt.group(2), 16), nxt.group(3)
        if size and section.startswith(LOADED):
            sizes[part_of(name)] += size
    total = sum(sizes.values())
    for part, size in sizes.most_common():
        print(f"  {part:46s} {size:9d} bytes  {100 * size / total:5.1f} %")
    print(f"  {'total (before section alignment)':46s} {total:9d} bytes")
    if re.search(r"\.lto\.o|ltrans", "\n".join(lines)):
        # Whole-program optimisation makes the program's own code one unit, whose parts
        # no map can tell apart.
        print("  (a whole-program build: for the parts, configure with "
              "-DQUORVEX_WHOLE_PROGRAM=OFF)")


if __name__ == "__main__":
    main()
