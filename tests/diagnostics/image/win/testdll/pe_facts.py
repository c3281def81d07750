#!/usr/bin/python3
"""pe_facts.py OBJDUMP IMAGE OUTPUT: writes what objdump reads from a PE image as plain lines,
for the tests that compare the program's own PE parsing with an independent reader:

    Header <field> <hex>                     (fields of the optional header)
    Directory <index> <rva hex> <size hex>
    Section <index> <name> <rva hex> <file offset hex>
    Export <ordinal> <rva hex> <name or -> <forwarder text or ->
"""
import re
import subprocess
import sys

HEADER_FIELDS = ("SizeOfImage", "AddressOfEntryPoint", "ImageBase", "BaseOfCode", "BaseOfData",
                 "SizeOfCode", "SizeOfHeaders", "NumberOfRvaAndSizes", "SectionAlignment",
                 "FileAlignment")


def main(objdump, image, output):
    private = subprocess.run([objdump, "-p", image], check=True, capture_output=True,
                             text=True).stdout
    sections = subprocess.run([objdump, "-h", image], check=True, capture_output=True,
                              text=True).stdout
    lines = []
    image_base = None
    for field in HEADER_FIELDS:
        m = re.search(r"^%s\s+([0-9a-fA-F]+)" % field, private, re.M)
        if m:
            lines.append("Header %s %s" % (field, m.group(1).lower()))
            if field == "ImageBase":
                image_base = int(m.group(1), 16)
    for m in re.finditer(r"^Entry ([0-9a-f]) ([0-9a-f]{8}) ([0-9a-f]{8})", private, re.M):
        lines.append("Directory %d %s %s" % (int(m.group(1), 16), m.group(2), m.group(3)))
    for m in re.finditer(r"^\s+(\d+) (\S+)\s+[0-9a-f]{8}\s+([0-9a-f]{8})\s+[0-9a-f]{8}\s+"
                         r"([0-9a-f]{8})", sections, re.M):
        rva = int(m.group(3), 16) - image_base
        lines.append("Section %s %s %x %s" % (m.group(1), m.group(2), rva, m.group(4)))
    base = re.search(r"^Export Address Table -- Ordinal Base (\d+)", private, re.M)
    names = {}
    table = private.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) == 2:
        for m in re.finditer(r"^\s+\[\s*(\d+)\] (\S+)$", table[1], re.M):
            names.setdefault(int(m.group(1)), m.group(2))
    if base:
        for m in re.finditer(r"^\s+\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-f]+) "
                             r"(Export|Forwarder) RVA(?: -- (\S+))?", private, re.M):
            index = int(m.group(1))
            lines.append("Export %s %s %s %s" % (m.group(2), m.group(3), names.get(index, "-"),
                                                 m.group(5) or "-"))
    with open(output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
