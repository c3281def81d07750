#!/usr/bin/python3
"""Compares the code analyser's instruction lengths with objdump's over a PE's .text section.

usage: X86PeerCompare.py --tool x86_peer_decode [--objdump PROGRAM] [--mnemonics] PE...

objdump (-d -M intel, zero blocks included) gives every instruction start it decodes; the
tool decodes at each of them with our decoder. Every instruction objdump decodes must have
the same length in ours; objdump's "(bad)" bytes and the ".byte" it prints for an
instruction that would run past the end of the section are skipped. One known difference of
notation is folded: objdump joins a wait (0x9B) with the following x87 instruction (as in
fstcw = 9B D9 /7), which the decoder, like the processor, reads as two instructions; there
the two lengths must add up. --mnemonics prints a summary of mnemonic differences.
Exit status 0 when all lengths agree, 1 otherwise, 2 on a usage or tool error.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
WAIT = 0x9B


def objdump_listing(objdump, path):
    """[(address, length, first byte, text)] of objdump's linear sweep over .text."""
    out = subprocess.run([objdump, "-d", "-z", "-M", "intel", "--insn-width=16", "-j", ".text",
                          path], check=True, capture_output=True, text=True).stdout
    result = []
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            code = m.group(2).split()
            result.append((int(m.group(1), 16), len(code), int(code[0], 16), m.group(3).strip()))
    return result


def our_decoding(tool, path, addresses):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("".join("%x\n" % a for a in addresses))
        name = f.name
    try:
        out = subprocess.run([tool, path, name], check=True, capture_output=True,
                             text=True).stdout
    finally:
        os.unlink(name)
    result = {}
    for line in out.splitlines():
        head, _, text = line.partition("\t")
        address, length = head.split()
        result[int(address, 16)] = (int(length), text)
    return result


def mnemonic(text):
    words = text.split()
    while words and words[0] in ("lock", "rep", "repe", "repz", "repne", "repnz", "data16",
                                 "addr16", "cs", "ds", "es", "ss", "fs", "gs", "bnd", "notrack"):
        words = words[1:]
    return words[0] if words else ""


SIZE_WORDS = re.compile(r"\b(byte|word|dword|fword|qword|tbyte|oword|xmmword)\s+ptr\s*")


def normalized_operands(text, ours):
    """Operands of either notation in one form, for the --mnemonics summary: lower case,
    numbers as unsigned 32-bit decimals, no size words, no "ds:", no "*1" or "+0"."""
    words = text.split()
    while words and words[0] in ("lock", "rep", "repe", "repz", "repne", "repnz", "data16",
                                 "addr16", "cs", "ds", "es", "ss", "fs", "gs", "bnd", "notrack"):
        words = words[1:]
    rest = " ".join(words[1:])
    rest = re.sub(r"<[^>]*>", "", rest).lower()
    rest = SIZE_WORDS.sub("", rest)
    if ours:
        rest = re.sub(r"(?<![$\w])([0-9a-f]{8})\b", lambda m: str(int(m.group(1), 16)), rest)
        rest = re.sub(r"\$([0-9a-f]+)", lambda m: str(int(m.group(1), 16)), rest)
        rest = re.sub(r"(^|,\s*)-(\d+)", lambda m: m.group(1) + str((1 << 32) - int(m.group(2))),
                      rest)
    else:
        rest = re.sub(r"^([0-9a-f]{6,8})\s*$", lambda m: str(int(m.group(1), 16)), rest.strip())
        rest = re.sub(r"0x([0-9a-f]+)", lambda m: str(int(m.group(1), 16)), rest)
        rest = re.sub(r"\bds:(\d+)", r"[\1]", rest)
        rest = re.sub(r"\b(fs|gs|es|ss|cs):(\d+)", r"\1:[\2]", rest)
        rest = rest.replace("ds:", "").replace("+eiz*1", "").replace("*1", "")
        rest = re.sub(r"\+0\]", "]", rest).replace("st(0)", "st")
    return re.sub(r"\s+", "", rest)


def compare(tool, objdump, path, mnemonics):
    theirs = objdump_listing(objdump, path)
    decoded = [(a, n, b, t) for a, n, b, t in theirs if t != "(bad)" and not t.startswith(".byte")]
    wanted = [a for a, _, _, _ in decoded]
    wanted += [a + 1 for a, n, b, _ in decoded if b == WAIT and n > 1]
    ours = our_decoding(tool, path, wanted)
    mismatches = []
    differences = collections.Counter()
    examples = {}
    for address, length, first, text in decoded:
        our_length, our_text = ours[address]
        if first == WAIT and length > 1 and our_length == 1:
            our_length = 1 + ours[address + 1][0]
            our_text = our_text + "; " + ours[address + 1][1]
        if our_length != length:
            mismatches.append((address, length, text, our_length, our_text))
        elif mnemonic(text) != mnemonic(our_text.split("; ")[-1]):
            key = (mnemonic(text), mnemonic(our_text.split("; ")[-1]))
            differences[key] += 1
            examples.setdefault(key, (address, text, our_text))
        elif normalized_operands(text, False) != normalized_operands(our_text.split("; ")[-1], True):
            key = (mnemonic(text) + " (operands)", "")
            differences[key] += 1
            examples.setdefault(key, (address, text, our_text))
    bad = len(theirs) - len(decoded)
    print("%s: %d instructions compared, %d (bad) skipped, %d length mismatches"
          % (os.path.basename(path), len(decoded), bad, len(mismatches)))
    for address, length, text, our_length, our_text in mismatches[:30]:
        print("  %08x objdump %d '%s'  ours %d '%s'" % (address, length, text, our_length,
                                                         our_text))
    if mnemonics:
        for (theirs_name, ours_name), count in differences.most_common():
            address, text, our_text = examples[(theirs_name, ours_name)]
            print("  %-12s -> %-12s %6d   e.g. %08x '%s' / '%s'" % (theirs_name, ours_name,
                                                                   count, address, text,
                                                                   our_text))
    return not mismatches


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--mnemonics", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    ok = True
    for path in args.files:
        if not os.path.exists(path):
            print("%s: missing" % path, file=sys.stderr)
            return 2
        try:
            ok = compare(args.tool, args.objdump, path, args.mnemonics) and ok
        except (subprocess.CalledProcessError, OSError, KeyError, ValueError) as error:
            print("%s: %s" % (path, error), file=sys.stderr)
            return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
