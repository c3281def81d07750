#!/usr/bin/python3
"""CodeAnalyserWinObjdump.py OBJDUMP IMAGE OUTPUT SYMBOL...: writes objdump's reading of the
given straight-line functions of a PE image as plain lines, for the test that compares the code
analyser's reading of the same functions in memory. Addresses are RVAs (the image may load
elsewhere than its preferred base). Each function is read up to and including its first return.

    Function <symbol> <entry rva> <end rva>       (end: the first byte after the return)
    Instruction <symbol> <rva>
    Pointer <symbol> <instruction rva> <pointer rva>   (call or jmp through [address])
    Direct <symbol> <instruction rva> <target rva>     (call or jmp to an address)
"""
import re
import subprocess
import sys

LINE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(\S+)\s*(.*)$")


def main(objdump, image, output, symbols):
    private = subprocess.run([objdump, "-p", image], check=True, capture_output=True,
                             text=True).stdout
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", private, re.M).group(1), 16)
    lines = []
    for symbol in symbols:
        listing = subprocess.run([objdump, "-d", "-M", "intel", "--disassemble=" + symbol, image],
                                 check=True, capture_output=True, text=True).stdout
        entry = None
        for text in listing.splitlines():
            m = LINE.match(text)
            if not m:
                continue  # headers, labels, and continuation lines of long instructions
            address = int(m.group(1), 16) - base
            size = len(m.group(2).split())
            mnemonic, operands = m.group(3), m.group(4)
            if entry is None:
                entry = address
            lines.append("Instruction %s %x" % (symbol, address))
            if mnemonic in ("call", "jmp"):
                pointer = re.match(r"DWORD PTR ds:0x([0-9a-f]+)$", operands)
                direct = re.match(r"([0-9a-f]+) <", operands)
                if pointer:
                    lines.append("Pointer %s %x %x" % (symbol, address,
                                                       int(pointer.group(1), 16) - base))
                elif direct:
                    lines.append("Direct %s %x %x" % (symbol, address,
                                                      int(direct.group(1), 16) - base))
            if mnemonic == "ret":
                # objdump prints at most 7 bytes per line; a return is never longer.
                lines.append("Function %s %x %x" % (symbol, entry, address + size))
                break
        else:
            sys.exit("%s: no return found in %s" % (image, symbol))
    with open(output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
