#!/usr/bin/python3
"""Compares the code analyser's instruction lengths with objdump's over a PE's .text section.

usage: X86PeerCompare.py --tool x86_peer_decode [--objdump PROGRAM] [--mnemonics] PE...
       X86PeerCompare.py --tool x86_peer_decode --random SEED [--objdump PROGRAM]

objdump (-d -M intel, zero blocks included) gives every instruction start it decodes; the
tool decodes at each of them with our decoder. objdump runs on a copy without the COFF symbol
table, so that its sweep is linear like the processor's (with symbols it restarts at every
symbol and prints a prefix that stands before one, such as "lock", as an instruction of its
own). Three classes of difference are reported:
  - length mismatches: both decode, the lengths differ. Always a failure.
  - rejected: objdump decodes, ours rejects. A failure unless the decoder names an undefined
    opcode or a validity rule as the reason and the instruction is one of
    DESIGNED_REJECTIONS (encodings the processor rejects, or outside the decoded sets).
  - accepted (bad): objdump prints "(bad)", ours decodes. A failure unless the instruction is
    one of ACCEPTED_BAD (the processor executes it; objdump does not know the form).
The ".byte" objdump prints for an instruction that would run past the end of the section is
skipped. One known difference of notation is folded: objdump joins a wait (0x9B) with the
following x87 instruction (as in fstcw = 9B D9 /7), which the decoder, like the processor,
reads as two instructions; there the two lengths must add up. --mnemonics prints a summary
of mnemonic and operand differences.

--random SEED decodes random instruction-like bytes (objdump -b binary) instead. Random
bytes hit encodings outside the decoded instruction sets (EVEX, XOP, VMX, SSSE3 ...) and
the encodings the decoder rejects on purpose, so there the check is: wherever both accept
the bytes, the lengths agree, and no "(bad)" is accepted outside ACCEPTED_BAD.
Exit status 0 when no difference fails, 1 otherwise, 2 on a usage or tool error.
"""
import argparse
import collections
import os
import random
import re
import subprocess
import sys
import tempfile

LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
WAIT = 0x9B
# objdump mnemonic -> why the decoder rejects the encoding.
DESIGNED_REJECTIONS = {
    "test": "F6/F7 with reg field 1, an undocumented alias the group table marks invalid",
    "mov": "mov with control or debug registers and a memory form, segment registers 6 and 7",
    "nop": "0F 18 hint forms with reg >= 4 or a register operand",
    "prefetch": "0F 0D with reg >= 2 or a register operand",
    "prefetchwt1": "0F 0D with reg >= 2: outside the decoded sets",
    "xsave": "0F AE reg 4: outside the decoded sets",
    "xsaveopt": "0F AE reg 6 with memory: outside the decoded sets",
    "xrstor": "0F AE reg 5 with memory: outside the decoded sets",
    "frstpm(287": "DB E5: 80287 only",
    "evex": "AVX-512: EVEX (62 with both top bits of the next byte set) and the VEX-encoded"
            " opmask instructions (k registers): outside the decoded sets; libgfortran's"
            " matmul_*_avx512f routines",
    "lock": "LOCK on an instruction that cannot take it, or with a register destination: #UD"
            " (Intel SDM vol. 2, LOCK); seen in data that lies in .text",
    "vmread": "0F 78: VMX, #UD outside VMX operation (Intel SDM vol. 3C, VMX instruction"
              " reference): outside the decoded sets; seen in data that lies in .text",
    "vmwrite": "0F 79: see vmread",
    "jmp": "FF /4 through an absolute pointer the image cannot supply: the analyser's validity"
           " rule (a jump that would fault is no code); seen in data that lies in .text",
}
REJECTION_REASONS = ("invalid: undefined opcode", "invalid: validity rule")
# Rejections that only one reason explains.
POINTER_REJECTIONS = {"jmp": "invalid: unreadable pointer"}
# our mnemonic -> why the processor executes what objdump prints as "(bad)".
X87_ALIAS = ("x87 register-form aliases (D9 D8+i fstp1, DC D0+i fcom2, DC D8+i fcomp3, DD C8+i"
             " fxch4, DE D0+i fcomp5, DF C8+i fxch7, DF D0+i/D8+i fstp8/9): the processor"
             " executes them as the named operation; objdump calls them (bad)")
ACCEPTED_BAD = {
    "nop": "0F 19..0F 1E with memory: reserved NOPs the processor executes (Intel SDM vol. 2,"
           " table A-3, NOP); objdump reads 0F 1A/1B as MPX bndldx/bndstx with a (bad) operand",
    "lfence": "0F AE E8..FF: the processor executes the fences with any r/m register (Intel"
              " SDM vol. 2, table A-6 names the 11B forms by reg only)",
    "mfence": "0F AE F0..F7: see lfence", "sfence": "0F AE F8..FF: see lfence",
    "wbinvd": "F2 0F 09: the prefix is ignored (F3 0F 09 is wbnoinvd)",
    "fstp": X87_ALIAS, "fxch": X87_ALIAS, "fcom": X87_ALIAS, "fcomp": X87_ALIAS,
    "salc": "D6: sets al from the carry flag on Intel and AMD processors outside 64-bit mode"
            " (AMD64 manual vol. 3, opcode map note); seen in data that lies in .text",
}


def without_symbols(objdump, path, folder):
    """A copy of the PE without its COFF symbol table (objcopy beside objdump)."""
    objcopy = re.sub(r"objdump$", "objcopy", objdump)
    copy = os.path.join(folder, os.path.basename(path))
    subprocess.run([objcopy, "--strip-all", path, copy], check=True, capture_output=True)
    return copy


def objdump_listing(objdump, path, raw=False):
    """[(address, length, first byte, text)] of objdump's linear sweep over .text."""
    where = ["-D", "-b", "binary", "-m", "i386"] if raw else ["-d", "-j", ".text"]
    with tempfile.TemporaryDirectory() as folder:
        source = path if raw else without_symbols(objdump, path, folder)
        out = subprocess.run([objdump, "-z", "-M", "intel", "--insn-width=16"] + where +
                             [source], check=True, capture_output=True, text=True).stdout
    result = []
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            code = m.group(2).split()
            result.append((int(m.group(1), 16), len(code), int(code[0], 16), m.group(3).strip()))
    return result


def our_decoding(tool, path, addresses, raw=False):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("".join("%x\n" % a for a in addresses))
        name = f.name
    try:
        out = subprocess.run([tool] + (["--raw"] if raw else []) + [path, name], check=True,
                             capture_output=True, text=True).stdout
    finally:
        os.unlink(name)
    result = {}
    for line in out.splitlines():
        head, _, text = line.partition("\t")
        address, length = head.split()
        result[int(address, 16)] = (int(length), text)
    return result


PREFIX_WORDS = ("lock", "rep", "repe", "repz", "repne", "repnz", "data16", "addr16", "cs", "ds",
                "es", "ss", "fs", "gs", "bnd", "notrack")


def prefix_words(text):
    words = text.split()
    count = 0
    while count < len(words) and words[count] in PREFIX_WORDS:
        count += 1
    return words[:count]


def mnemonic(text):
    words = text.split()[len(prefix_words(text)):]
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


def is_bad(text):
    return "(bad)" in text


def compare(tool, objdump, path, mnemonics):
    theirs = [(a, n, b, t) for a, n, b, t in objdump_listing(objdump, path)
              if "?" not in t and not t.startswith(".byte")]
    wanted = [a for a, _, _, _ in theirs]
    wanted += [a + 1 for a, n, b, t in theirs if b == WAIT and n > 1 and not is_bad(t)]
    ours = our_decoding(tool, path, wanted)
    mismatches, refused, accepted_bad = [], [], []
    rejected = collections.Counter()
    accepted = collections.Counter()
    differences = collections.Counter()
    examples = {}
    for address, length, first, text in theirs:
        our_length, our_text = ours[address]
        if is_bad(text):
            if our_length == 0:
                continue
            if mnemonic(our_text) in ACCEPTED_BAD:
                accepted[mnemonic(our_text)] += 1
            else:
                accepted_bad.append((address, length, text, our_length, our_text))
            continue
        if our_length == 0:
            # lock anywhere among the prefix words ("cs lock popa" in data that lies in .text)
            name = "lock" if "lock" in prefix_words(text) else mnemonic(text)
            if (first == 0x62 and mnemonic(text).startswith("v")) or \
                    (first in (0xC4, 0xC5) and re.search(r"\bk[0-7]\b", text)):
                name = "evex"
            if name in POINTER_REJECTIONS:
                designed = our_text == POINTER_REJECTIONS[name]
            else:
                designed = our_text in REJECTION_REASONS and name in DESIGNED_REJECTIONS
            if designed:
                rejected[name] += 1
            else:
                refused.append((address, length, text, our_length, our_text))
            continue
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
    bad = sum(1 for t in theirs if is_bad(t[3]))
    print("%s: %d instructions compared, %d (bad) of which %d accepted as designed%s, "
          "%d rejected by design%s; %d length mismatches, %d rejected, %d (bad) accepted"
          % (os.path.basename(path), len(theirs) - bad, bad, sum(accepted.values()),
             " (" + ", ".join("%s %d" % kv for kv in accepted.most_common()) + ")"
             if accepted else "", sum(rejected.values()),
             " (" + ", ".join("%s %d" % kv for kv in rejected.most_common()) + ")"
             if rejected else "", len(mismatches), len(refused), len(accepted_bad)))
    for title, rows in (("length mismatch", mismatches), ("rejected", refused),
                        ("(bad) accepted", accepted_bad)):
        for address, length, text, our_length, our_text in rows[:30]:
            print("  %s %08x objdump %d '%s'  ours %d '%s'" % (title, address, length, text,
                                                              our_length, our_text))
    if mnemonics:
        for (theirs_name, ours_name), count in differences.most_common():
            address, text, our_text = examples[(theirs_name, ours_name)]
            print("  %-12s -> %-12s %6d   e.g. %08x '%s' / '%s'" % (theirs_name, ours_name,
                                                                   count, address, text,
                                                                   our_text))
    return not mismatches and not refused and not accepted_bad


def outside_sets(text, first):
    """EVEX (AVX-512, behind 0x62) and XOP (behind 0x8F) are outside the decoded sets."""
    return first in (0x62, 0x8F) and mnemonic(text).startswith("v")


def random_code(seed, count=30000):
    """Instruction-like random bytes: some prefixes, many two-byte opcodes."""
    rng = random.Random(seed)
    data = bytearray()
    for _ in range(count):
        if rng.random() < 0.15:
            data.append(rng.choice([0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x64]))
        if rng.random() < 0.4:
            data.append(0x0F)
        data += bytes(rng.randrange(256) for _ in range(8))
    return bytes(data)


def compare_random(tool, objdump, seed):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "random.bin")
        with open(path, "wb") as f:
            f.write(random_code(seed))
        theirs = [(a, n, t) for a, n, first, t in objdump_listing(objdump, path, raw=True)
                  if "?" not in t and not t.startswith(".byte") and first != WAIT
                  and not outside_sets(t, first)]
        ours = our_decoding(tool, path, [a for a, _, _ in theirs], raw=True)
    rejected = collections.Counter()
    mismatches, accepted_bad = [], []
    for address, length, text in theirs:
        our_length, our_text = ours[address]
        if is_bad(text):
            if our_length and mnemonic(our_text) not in ACCEPTED_BAD:
                accepted_bad.append((address, length, text, our_length, our_text))
        elif our_length == 0:
            rejected[mnemonic(text)] += 1
        elif our_length != length:
            mismatches.append((address, length, text, our_length, our_text))
    print("random seed %d: %d instructions objdump decodes, %d rejected by us (%s), "
          "%d length mismatches, %d (bad) accepted"
          % (seed, sum(1 for t in theirs if not is_bad(t[2])), sum(rejected.values()),
             ", ".join("%s %d" % kv for kv in rejected.most_common(8)), len(mismatches),
             len(accepted_bad)))
    for title, rows in (("length mismatch", mismatches), ("(bad) accepted", accepted_bad)):
        for address, length, text, our_length, our_text in rows[:30]:
            print("  %s %08x objdump %d '%s'  ours %d '%s'" % (title, address, length, text,
                                                              our_length, our_text))
    return not mismatches and not accepted_bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--mnemonics", action="store_true")
    parser.add_argument("--random", type=int, metavar="SEED")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.random is not None:
        try:
            return 0 if compare_random(args.tool, args.objdump, args.random) else 1
        except (subprocess.CalledProcessError, OSError, KeyError, ValueError) as error:
            print("random: %s" % error, file=sys.stderr)
            return 2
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
