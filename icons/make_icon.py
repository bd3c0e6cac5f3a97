#!/usr/bin/env python3
"""Draws the program's icon and writes icons/icon.ico.

The mark (a lime #b8ff19 lens with a slit, on transparent) is drawn once at 1024 px
with ImageMagick and scaled down to each size, so the small images stay smooth. The
.ico holds six 32-bit RGBA PNG images, 16 to 256 px: ImageMagick's own ICO writer
stores the small sizes as BMP, so the container is packed here.

Usage: icons/make_icon.py [output.ico]   (needs ImageMagick's `convert`)
"""
import struct
import subprocess
import sys
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 256)
LIME = "#b8ff19"
CANVAS = 1024


def render_png(size: int) -> bytes:
    half = CANVAS // 2
    command = [
        "convert", "-size", f"{CANVAS}x{CANVAS}", "xc:none",
        "-fill", LIME, "-draw", f"ellipse {half},{half} 490,300 0,360",
        "(", "-size", f"{CANVAS}x{CANVAS}", "xc:none",
        "-fill", "white", "-draw", f"ellipse {half},{half + 8} 330,96 0,360", ")",
        "-compose", "DstOut", "-composite",
        "-filter", "Lanczos", "-resize", f"{size}x{size}",
        # Fixed output: no timestamps or other metadata that would change the bytes.
        "-strip", "-define", "png:exclude-chunks=date,time",
        "PNG32:-",
    ]
    return subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout


def pack_ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, count
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256 in the directory
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        data += png
        offset += len(png)
    return header + entries + data


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("icon.ico")
    out.write_bytes(pack_ico([(size, render_png(size)) for size in SIZES]))


if __name__ == "__main__":
    main()
