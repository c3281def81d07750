#!/usr/bin/env python3
"""Facts of built PE programs, found independently of the C++ code. The image checksum (PE/COFF
format: the file as little-endian 16-bit words with the optional header's CheckSum field counted
as zero, carries folded back in, plus the file length) is computed here; imports are read from
objdump's listing.

  pe_peer.py compute FILE
      prints the computed checksum as 8 hex digits
  pe_peer.py check OBJDUMP FILE...
      for each built program: the stored CheckSum is not 0, equals the computed one and equals
      the CheckSum line of `OBJDUMP -p`; exit 1 otherwise
  pe_peer.py absent OBJDUMP NAME FILE...
      no FILE imports the function NAME (by `OBJDUMP -p`'s import tables); exit 1 otherwise
"""
import re
import struct
import subprocess
import sys


def checksum_offset(data):
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise ValueError("not an MZ file")
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    if data[nt:nt + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    return nt + 4 + 20 + 64


def compute(data, offset):
    padded = bytearray(data)
    padded[offset:offset + 4] = b"\0\0\0\0"
    if len(padded) % 2:
        padded.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def objdump_checksum(objdump, path):
    out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    found = re.search(r"^CheckSum\s+([0-9a-fA-F]+)\s*$", out, re.M)
    return int(found.group(1), 16) if found else None


def main(argv):
    if len(argv) == 3 and argv[1] == "compute":
        data = open(argv[2], "rb").read()
        print("%08X" % compute(data, checksum_offset(data)))
        return 0
    if len(argv) >= 4 and argv[1] == "check":
        failed = False
        for path in argv[3:]:
            data = open(path, "rb").read()
            offset = checksum_offset(data)
            stored = struct.unpack_from("<I", data, offset)[0]
            computed = compute(data, offset)
            dumped = objdump_checksum(argv[2], path)
            good = stored != 0 and stored == computed and dumped == stored
            print("%s %s stored %08X computed %08X objdump %s" % (
                "ok" if good else "FAILED", path, stored, computed,
                "none" if dumped is None else "%08X" % dumped))
            failed = failed or not good
        return 1 if failed else 0
    if len(argv) >= 5 and argv[1] == "absent":
        failed = False
        for path in argv[4:]:
            out = subprocess.run([argv[2], "-p", path], check=True, capture_output=True,
                                 text=True).stdout
            imported = re.search(r"^\s+[0-9a-fA-F]+\s+\d+\s+%s$" % re.escape(argv[3]), out, re.M)
            tables = "DLL Name:" in out
            good = tables and not imported
            print("%s %s %s" % ("ok" if good else "FAILED", path,
                                "imports " + argv[3] if imported else "no import of " + argv[3]))
            failed = failed or not good
        return 1 if failed else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
