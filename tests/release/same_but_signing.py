"""same_but_signing.py STRIPPED ORIGINAL: exit code 0 when STRIPPED, a Windows program
whose signature `osslsigncode remove-signature` took away, is ORIGINAL as it was
before signing, but for what signing changes outside the signature itself:
Authenticode puts the signature at an 8-byte boundary, so a file whose size is not a
multiple of 8 gets zeros appended first, and the PE checksum is written for the
padded file; both stay when the signature goes. (A program whose size is already a
multiple of 8 with a correct checksum, like our Release setups, comes back byte for
byte.) Exit code 1 otherwise.
"""
import struct
import sys


def without_checksum(data: bytes) -> bytes:
    data = bytearray(data)
    # e_lfanew, then "PE\0\0" and the file header (24 bytes), then the checksum at 64
    # in the optional header.
    checksum = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    data[checksum:checksum + 4] = bytes(4)
    return bytes(data)


stripped, original = (open(path, "rb").read() for path in sys.argv[1:3])
padded = original + bytes(-len(original) % 8)
sys.exit(0 if without_checksum(stripped) == without_checksum(padded) else 1)
