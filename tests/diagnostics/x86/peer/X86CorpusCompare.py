#!/usr/bin/python3
"""Compares the decoder with objdump operand by operand over a generated corpus of encodings.

usage: X86CorpusCompare.py --tool x86_peer_decode [--objdump PROGRAM] [--show N]

The corpus holds every one-byte opcode, every two-byte opcode (0x0F xx), each with every
ModR/M reg field, under each prefix (none, 0x66, 0x67, 0xF2, 0xF3, 0xF0, fs:), with a set of
ModR/M and SIB forms (register, [reg], [disp32], [reg+disp8], [reg+disp32], SIB with and
without base and scale) and enough trailing bytes for any immediate. Each encoding sits in a
32-byte slot padded with nops, so objdump's linear sweep (objdump -b binary) starts an
instruction at every slot whatever it made of the previous one.

For each slot:
  - both decode: the lengths must agree, and so must the texts after the notation mapping
    below (mnemonic, then the operands: numbers as values, registers, memory expressions,
    and the size word wherever ours prints one);
  - objdump says "(bad)", ours decodes: a failure unless ACCEPTED_BAD decides it;
  - objdump decodes, ours rejects: counted by mnemonic (outside the decoded sets, or the
    processor rejects it; the real-file comparison X86PeerCompare.py fails on such
    rejections in real code).
Differences of text that the processor decides against objdump are listed in
TEXT_DECISIONS, each with its reason. A wait (0x9B) that objdump joins with the next x87
instruction is decided too (the processor, like ours, reads two instructions).
--check lengths fails only on length mismatches and reports the other classes (the ctest
entry runs so while text and "(bad)" classes remain open); --check all fails on every class.
Exit status 0 when nothing fails, 1 otherwise.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from X86PeerCompare import ACCEPTED_BAD, objdump_listing, our_decoding  # noqa: E402

SLOT = 32
PREFIXES = [b"", b"\x66", b"\x67", b"\xf2", b"\xf3", b"\xf0", b"\x64"]
# ModR/M forms: reg field filled in; (mod/rm byte without reg, trailing bytes).
MODRM_FORMS = [
    (0xC0, b""), (0xC7, b""),                   # registers
    (0x00, b""), (0x05, b"\x78\x56\x34\x12"),   # [eax], [disp32]
    (0x45, b"\xf0"), (0x86, b"\x00\x01\x00\x00"),  # [ebp-16], [esi+256]
    (0x04, b"\x24"), (0x04, b"\x8d\x00\x20\x40\x00"),  # [esp], [ecx*4+disp32]
    (0x04, b"\x2d\x78\x56\x34\x12"),            # [ebp*1+disp32] (no base)
    (0x44, b"\x58\x08"),                        # [eax+ebx*2+8]
]
TAIL = b"\x11\x22\x33\x44\x55\x66"  # immediates
# Mnemonics named differently, same operation (ours -> objdump's).
SAME = {
    "jz": "je", "jnz": "jne", "jnb": "jae", "jnbe": "ja", "jna": "jbe", "setz": "sete",
    "setnz": "setne", "setnb": "setae", "cmovz": "cmove", "cmovnz": "cmovne",
    "cmovnb": "cmovae", "pushfd": "pushf", "popfd": "popf", "pushad": "pusha",
    "popad": "popa", "iretd": "iret", "xlatb": "xlat", "cwde": "cwde", "fwait": "fwait",
    "int1": "icebp", "ud1": "ud1", "sal": "shl", "salc": "(bad)",
}
# Text differences where the processor decides against objdump, with the reason.
TEXT_DECISIONS = {
}


def corpus():
    """[(bytes, description)] of the generated encodings."""
    items = []
    for prefix in PREFIXES:
        for escape in (b"", b"\x0f"):
            for op in range(256):
                code = escape + bytes([op])
                if not escape and op in (0x0F, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67,
                                         0xF0, 0xF2, 0xF3):
                    continue
                if escape and op in (0x38, 0x3A):  # three-byte maps: outside the sets
                    continue
                items.append(prefix + code + TAIL)
                for reg in range(8):
                    for modrm, rest in MODRM_FORMS:
                        items.append(prefix + code + bytes([modrm | reg << 3]) + rest + TAIL)
    return [i[:15] for i in items]


def words(text):
    words = text.split()
    prefix = []
    while words and words[0] in ("lock", "rep", "repe", "repz", "repne", "repnz", "data16",
                                 "addr16", "cs", "ds", "es", "ss", "fs", "gs", "bnd",
                                 "notrack"):
        prefix.append(words.pop(0))
    return prefix, (words[0] if words else ""), " ".join(words[1:])


def number(value):
    return str(int(value, 16) & 0xFFFFFFFF)


def theirs_operands(rest):
    rest = rest.lower().replace("xmmword", "oword").replace("mmword", "qword")
    rest = re.sub(r"(\w+) ptr ", r"\1 ", rest)
    rest = re.sub(r"0x([0-9a-f]+)", lambda m: number(m.group(1)), rest)
    rest = re.sub(r"\bds:(\d+)", r"[\1]", rest)
    rest = re.sub(r"\b(fs|gs|es|ss|cs):(\d+)", r"\1:[\2]", rest)
    rest = rest.replace("ds:[", "[").replace("+eiz*1", "").replace("st(0)", "st")
    rest = re.sub(r"\+0\]", "]", rest)
    return [o.strip() for o in rest.split(",")] if rest else []


def our_operands(rest):
    rest = rest.lower()
    rest = re.sub(r"(\w+) ptr ", r"\1 ", rest)
    rest = re.sub(r"\$([0-9a-f]+)", lambda m: number(m.group(1)), rest)
    rest = re.sub(r"\b([0-9a-f]{8})\b", lambda m: number(m.group(1)), rest)
    rest = re.sub(r"(^|,\s*)-(\d+)", lambda m: m.group(1) + str((1 << 32) - int(m.group(2))),
                  rest)
    rest = re.sub(r"([+-])(\d+)\]", lambda m: m.group(0), rest)
    rest = rest.replace("far ", "")
    return [o.strip() for o in rest.split(",")] if rest else []


def same_operand(ours, theirs):
    """Ours matches when it equals theirs after dropping objdump's size word, unless ours
    prints a size word of its own, which must then be objdump's."""
    if ours == theirs:
        return True
    size = re.match(r"^(byte|word|dword|fword|qword|tbyte|oword) ", ours)
    if size:
        return False
    return re.sub(r"^(byte|word|dword|fword|qword|tbyte|oword) ", "", theirs) == ours


def signed_memory(text):
    """[eax+4294967280] -> [eax-16] in objdump's memory expressions."""
    return re.sub(r"([+])(\d{9,10})\]", lambda m: "-%d]" % ((1 << 32) - int(m.group(2)))
                  if int(m.group(2)) >= 1 << 31 else m.group(0), text)


def compare_text(ours, theirs):
    """None when the texts agree, else a class name for the difference."""
    _, our_name, our_rest = words(ours)
    _, their_name, their_rest = words(theirs)
    if SAME.get(our_name, our_name) != their_name and our_name != their_name:
        return "mnemonic %s -> %s" % (their_name, our_name)
    a = [signed_memory(o) for o in our_operands(our_rest)]
    b = [signed_memory(o) for o in theirs_operands(their_rest)]
    if len(a) != len(b):
        return "%s: operand count" % their_name
    for i, (x, y) in enumerate(zip(a, b)):
        y = re.sub(r"\[(\d+)-(\d+)\]", lambda m: "[%d]" % ((int(m.group(1)) - int(m.group(2)))
                                                          & 0xFFFFFFFF), y)
        if not same_operand(x, y):
            return "%s: operand %d" % (their_name, i + 1)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--show", type=int, default=3, help="examples per class")
    parser.add_argument("--check", choices=("lengths", "all"), default="all")
    args = parser.parse_args()
    items = corpus()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "corpus.bin")
        with open(path, "wb") as f:
            for item in items:
                f.write(item + b"\x90" * (SLOT - len(item)))
        listing = {a: (n, t) for a, n, _, t in objdump_listing(args.objdump, path, raw=True)}
        starts = [i * SLOT for i in range(len(items))]
        ours = our_decoding(args.tool, path, starts, raw=True)
    failures = collections.defaultdict(list)
    decided = collections.Counter()
    rejected = collections.Counter()
    for i, start in enumerate(starts):
        length, text = listing[start]
        our_length, our_text = ours[start]
        hexed = items[i].hex(" ")
        if "(bad)" in text or text.startswith(".byte"):
            if our_length and words(our_text)[1] not in ACCEPTED_BAD:
                failures["(bad) accepted: " + words(our_text)[1]].append((hexed, text, our_text))
            continue
        if our_length == 0:
            rejected[words(text)[1]] += 1
            continue
        if words(our_text)[1] == "fwait" and length > our_length:
            decided["wait joined"] += 1
            continue
        if our_length != length:
            failures["length"].append((hexed, "%d %s" % (length, text),
                                       "%d %s" % (our_length, our_text)))
            continue
        difference = compare_text(our_text, text)
        if difference in TEXT_DECISIONS:
            decided[difference] += 1
        elif difference:
            failures[difference].append((hexed, text, our_text))
    total = sum(len(v) for v in failures.values())
    print("corpus: %d encodings, %d rejected by us (%s), %d decided differences, "
          "%d failures in %d classes" % (len(items), sum(rejected.values()),
                                         ", ".join("%s %d" % kv
                                                   for kv in rejected.most_common(10)),
                                         sum(decided.values()), total, len(failures)))
    for name, rows in sorted(failures.items(), key=lambda kv: -len(kv[1])):
        print("  %-40s %6d" % (name, len(rows)))
        for hexed, theirs, ours_text in rows[:args.show]:
            print("      %-44s objdump '%s'  ours '%s'" % (hexed, theirs, ours_text))
    if args.check == "lengths":
        return 1 if failures.get("length") else 0
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
