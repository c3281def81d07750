#!/usr/bin/python3
"""Compares the decoder with objdump operand by operand over a generated corpus of encodings.

usage: X86CorpusCompare.py --tool x86_peer_decode [--objdump PROGRAM] [--show N]
                           [--check lengths|all] [--sample]

The corpus holds every one-byte opcode, every two-byte opcode (0x0F xx), each with every
ModR/M reg field, under each prefix (none, 0x66, 0x67, 0xF2, 0xF3, 0xF0, fs:), with a set of
ModR/M and SIB forms (register, [reg], [disp32], [reg+disp8], [reg+disp32], SIB with and
without base and scale) and enough trailing bytes for any immediate: 282,366 encodings.
--sample keeps, for each opcode, prefix and reg field, one register form and two memory
forms taken in turn (each opcode and prefix still meets every form over its reg fields),
a third of the corpus; the ctest entry runs so. Each encoding sits in a 32-byte slot padded
with nops, so objdump's linear sweep (objdump -b binary) starts an instruction at every slot
whatever it made of the previous one.

For each slot:
  - both decode: the lengths must agree, and so must the texts: the mnemonic, then each
    operand (registers, size words wherever ours prints one, displacements, immediates and
    targets as values, segments), after the notation RULES below, each with its reason;
  - objdump says "(bad)", ours decodes: a failure unless ACCEPTED_BAD decides it;
  - objdump decodes, ours rejects: counted by mnemonic (outside the decoded sets, or the
    processor rejects it; the real-file comparison X86PeerCompare.py fails on such
    rejections in real code).
Differences where ours follows the processor (Intel SDM) against objdump are the narrow
TEXT_DECISIONS, each with its reason; how often each rule and decision applied is printed.
Prefix words (lock, rep, data16 ...) are not compared: the bytes are the same on both sides.
--check lengths fails only on length mismatches; --check all (the default, and the ctest
entry) fails on every difference no rule or decision covers.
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
# The notation rules. objdump's Intel syntax and ours differ in notation only where a rule
# below says so (the README's x86 section lists the same differences); everything else,
# registers, sizes, displacements, immediates, targets and segments, is compared operand by
# operand. Each rule: name -> reason. The count of encodings each rule decided is printed.
RULES = {
    "synonym": "Same operation, other name (SYNONYMS): ours follows the Intel SDM's first name"
               " (jz, setnb, cmovz, xlatb, int1, sal); objdump picks another (je, setae, ...)",
    "size-suffix": "Operand-size names: ours uses the SDM's pairs (pusha/pushad, pushf/pushfd,"
                   " iret/iretd, sgdt for m16&32); objdump appends w or d to the other member"
                   " (pushaw/pusha, iretw/iret, sgdtd) and w to rel16 branches (callw, jmpw,"
                   " xbeginw) whose 16-bit target is still compared",
    "annotation": "objdump annotates processor-specific forms in the name, 'fneni(8087 only)'",
    "string-operands": "String instructions: ours names the size in the mnemonic (movsb/movsw/"
                       "movsd, xlatb) and shows the memory operands only when a segment override"
                       " or 16-bit addressing changes them from es:[edi], ds:[esi] (ds:[ebx] for"
                       " xlat); objdump always prints them with size words and the implied al/"
                       "ax/eax and dx. The shown operands are compared in order",
    "hle-prefix": "objdump names F2/F3 on lockable instructions xacquire/xrelease, ours"
                  " repne/rep (same byte; prefix words are not compared)",
    "xchg-ax": "66 90: objdump 'xchg ax,ax', ours 'nop' (the SDM lists 66 90 as the two-byte"
               " NOP)",
    "loop-counter": "67 E0..E2: ours names the cx counter as an operand, objdump as 'addr16'",
    "imm16": "Under 0x66 a sign-extended imm8 (6A, 83) is a 16-bit value: objdump prints it"
             " unsigned in 16 bits (0xffc0), ours signed (-$40); compared modulo 2^16",
    "cmp-predicate": "cmpps/pd/ss/sd: objdump folds an immediate predicate 0..7 into the name"
                     " (cmpeqps), ours prints the immediate",
    "lddqu-size": "lddqu: objdump prints no size word; ours prints 'oword' (LDDQU xmm, m128)",
}
SYNONYMS = {  # ours -> objdump's
    "jz": "je", "jnz": "jne", "jnb": "jae", "jnbe": "ja", "jna": "jbe", "setz": "sete",
    "setnz": "setne", "setnb": "setae", "cmovz": "cmove", "cmovnz": "cmovne",
    "cmovnb": "cmovae", "xlatb": "xlat", "int1": "icebp", "sal": "shl", "salc": "(bad)",
}
SIZE_SUFFIX = {  # ours -> objdump's
    "pushad": "pusha", "popad": "popa", "pushfd": "pushf", "popfd": "popf", "iretd": "iret",
    "pusha": "pushaw", "popa": "popaw", "pushf": "pushfw", "popf": "popfw", "iret": "iretw",
    "sgdt": "sgdtd", "sidt": "sidtd", "lgdt": "lgdtd", "lidt": "lidtd",
}
REL16_SUFFIX = ("callw", "jmpw", "xbeginw")
STRINGS = ("movs", "cmps", "stos", "lods", "scas", "ins", "outs")
PREDICATES = ("eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord")
SHORT_BRANCHES = re.compile(r"^(j[a-z]+|loop[a-z]*)$")
# Differences where ours follows the processor (Intel SDM) and objdump does not: name ->
# reason. Each is narrow (decide() names the exact forms) and counted.
TEXT_DECISIONS = {
    "data16-short-branch": "66 with a rel8 branch (jcc, jmp, loop*, jecxz): the processor"
                           " clears the upper 16 bits of EIP (SDM vol. 2, Jcc/JMP/LOOP:"
                           " 'if the operand-size attribute is 16'); ours prints the 16-bit"
                           " target, objdump the 32-bit sum",
    "mov-sreg-r16": "8E /r with a register: MOV Sreg, r/m16 reads 16 bits (SDM vol. 2, MOV);"
                    " objdump names the 32-bit register",
    "wait joined": "9B before an x87 instruction: objdump joins the two (fstcw = 9B D9 /7),"
                   " the processor, like ours, reads two instructions",
    "hint-nop": "0F 1A/1B (MPX bndldx/bndstx/bndmov/bndcl/bndcu/bndcn/bndmk), 0F 1C /0"
                " (cldemote) and F3 0F 1E (CET rdssp, endbr) lie in the hint-NOP space (SDM"
                " vol. 2, table A-3: NOP Ev): the processor executes them as NOP without the"
                " feature (MPX is gone from current processors, CET shadow stacks are off for"
                " user code, cldemote is a hint); ours prints 'nop' with the same length",
}


def corpus(sample):
    """The generated encodings. sample: per opcode, prefix and reg field only one register
    form and two memory forms, chosen in turn so that each opcode and prefix still meets
    every ModR/M form (over its reg fields)."""
    items = []
    for p, prefix in enumerate(PREFIXES):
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
                    forms = MODRM_FORMS
                    if sample:
                        turn = (reg + op + p) % 4
                        forms = [MODRM_FORMS[reg & 1], MODRM_FORMS[2 + turn],
                                 MODRM_FORMS[6 + turn]]
                    for modrm, rest in forms:
                        items.append(prefix + code + bytes([modrm | reg << 3]) + rest + TAIL)
    return [i[:15] for i in items]


PREFIX_WORDS = ("lock", "rep", "repe", "repz", "repne", "repnz", "data16", "addr16", "cs",
                "ds", "es", "ss", "fs", "gs", "bnd", "notrack", "xacquire", "xrelease")


def words(text):
    words = text.split()
    prefix = []
    while words and words[0] in PREFIX_WORDS:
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
    rest = rest.replace("far ", "")
    return [o.strip() for o in rest.split(",")] if rest else []


SIZE = re.compile(r"^(byte|word|dword|fword|qword|tbyte|oword) ")


def same_operand(ours, theirs):
    """Ours matches when it equals theirs after dropping objdump's size word, unless ours
    prints a size word of its own, which must then be objdump's."""
    if ours == theirs:
        return True
    if SIZE.match(ours):
        return False
    return SIZE.sub("", theirs) == ours


def signed_memory(text):
    """[eax+4294967280] -> [eax-16] in objdump's memory expressions."""
    return re.sub(r"([+])(\d{9,10})\]", lambda m: "-%d]" % ((1 << 32) - int(m.group(2)))
                  if int(m.group(2)) >= 1 << 31 else m.group(0), text)


def string_form(name, rest, segment_word):
    """objdump's string instruction -> (our mnemonic, shown operands) (rule string-operands)."""
    operands = [re.sub(r"^\w+ ptr ", "", o.strip().lower()) for o in rest.split(",")]
    size = re.search(r"\b(byte|word|dword) ptr", rest.lower())
    memory = [o for o in operands if "[" in o]
    implied = ("es:[edi]", "ds:[esi]", "ds:[ebx]")
    # An override objdump prints as a prefix word applies to no operand (es:[edi] cannot be
    # overridden); ours still shows the operands then.
    shown = [] if all(o in implied for o in memory) and not segment_word else memory
    if name == "xlat":
        return "xlatb", shown
    return name + {"byte": "b", "word": "w", "dword": "d"}[size.group(1)], shown


def compare_text(ours, theirs, rules):
    """None when the texts agree (rules: Counter of the rules used), else the class name of
    the difference, or ("decided", name) for a TEXT_DECISIONS case."""
    our_prefix, our_name, our_rest = words(ours)
    if re.search(r"\(\w+ only\)", theirs):
        theirs = re.sub(r"\(\w+ only\)", "", theirs)
        rules["annotation"] += 1
    their_prefix, their_name, their_rest = words(theirs)
    if "xacquire" in their_prefix or "xrelease" in their_prefix:
        rules["hle-prefix"] += 1
    if their_name in STRINGS or their_name == "xlat":
        segment_word = set(their_prefix) & {"cs", "ds", "es", "ss", "fs", "gs"}
        name, shown = string_form(their_name, their_rest, segment_word)
        if name != our_name:
            return "mnemonic %s -> %s" % (their_name, our_name)
        if [o.strip().lower() for o in our_rest.split(",") if o.strip()] != shown:
            return "%s: string operands" % their_name
        rules["string-operands"] += 1
        return None
    if their_name in ("bndldx", "bndstx", "bndmov", "bndcl", "bndcu", "bndcn", "bndmk",
                      "cldemote", "rdsspd", "endbr32", "endbr64") and our_name == "nop":
        return ("decided", "hint-nop")
    if their_name == "xchg" and their_rest == "ax,ax" and ours == "nop":
        rules["xchg-ax"] += 1
        return None
    b = [signed_memory(o) for o in theirs_operands(their_rest)]
    predicate = re.match(r"^cmp(%s)(ps|pd|ss|sd)$" % "|".join(PREDICATES), their_name)
    if predicate and our_name == "cmp" + predicate.group(2):
        their_name = our_name
        b.append(str(PREDICATES.index(predicate.group(1))))
        rules["cmp-predicate"] += 1
    if their_name in REL16_SUFFIX and our_name == their_name[:-1]:
        their_name = our_name
        rules["size-suffix"] += 1
    if our_name == their_name and our_name in SIZE_SUFFIX:
        # objdump's pusha is our pushad: the same name means different operand sizes.
        return "mnemonic %s -> %s" % (their_name, our_name)
    if our_name != their_name:
        if SYNONYMS.get(our_name) == their_name:
            rules["synonym"] += 1
        elif SIZE_SUFFIX.get(our_name) == their_name:
            rules["size-suffix"] += 1
        else:
            return "mnemonic %s -> %s" % (their_name, our_name)
    a = [signed_memory(o) for o in our_operands(our_rest)]
    if "addr16" in their_prefix and their_name.startswith("loop") and a[-1:] == ["cx"]:
        a.pop()
        rules["loop-counter"] += 1
    if len(a) != len(b):
        return "%s: operand count" % their_name
    decided = None
    for i, (x, y) in enumerate(zip(a, b)):
        y = re.sub(r"\[(\d+)-(\d+)\]", lambda m: "[%d]" % ((int(m.group(1)) - int(m.group(2)))
                                                          & 0xFFFFFFFF), y)
        if same_operand(x, y):
            continue
        if their_name == "lddqu" and x == "oword " + y:
            rules["lddqu-size"] += 1
            continue
        if x.isdigit() and y.isdigit():
            if SHORT_BRANCHES.match(their_name) and "data16" in their_prefix and \
                    int(x) == int(y) & 0xFFFF:
                decided = "data16-short-branch"
                continue
            # ours: a negative value sign-extended to 32 bits; objdump: the same in 16.
            if 1 << 15 <= int(y) < 1 << 16 and int(x) == int(y) + 0xFFFF0000:
                rules["imm16"] += 1
                continue
        if their_name == "mov" and our_name == "mov" and i == 1 and b[0] in (
                "es", "cs", "ss", "ds", "fs", "gs") and re.match(r"^e[a-ds][xip]$", y) and \
                x == y[1:]:
            decided = "mov-sreg-r16"
            continue
        return "%s: operand %d" % (their_name, i + 1)
    return ("decided", decided) if decided else None


# The rules must keep finding what they do not cover: (ours, objdump's, agree). Checked
# before every run.
RULE_CASES = [
    ("cmpsb ds:[si], es:[di]", "cmps BYTE PTR ds:[si],BYTE PTR es:[di]", True),
    ("cmpsb es:[di], ds:[si]", "cmps BYTE PTR ds:[si],BYTE PTR es:[di]", False),
    ("movsd", "movs BYTE PTR es:[edi],BYTE PTR ds:[esi]", False),
    ("pushw -$40", "pushw 0xffc0", True),
    ("pushw -$41", "pushw 0xffc0", False),
    ("jo 0000C534", "data16 jo 0x17c534", True),
    ("jo 0000C535", "data16 jo 0x17c534", False),
    ("mov es, ax", "mov es,eax", True),
    ("mov es, bx", "mov es,eax", False),
    ("lar eax, ax", "lar eax,eax", False),
    ("lddqu xmm0, qword ptr [eax]", "lddqu xmm0,[eax]", False),
    ("mov eax, [ebp-15]", "mov eax,DWORD PTR [ebp-0x10]", False),
    ("mov eax, gs:[0]", "mov eax,fs:0x0", False),
    ("mov word ptr [eax], 1", "mov DWORD PTR [eax],0x1", False),
    ("pusha", "pusha", False),
    ("loop 002FE574, cx", "addr16 loop 0x2fe574", True),
]


def rules_hold():
    unused = collections.Counter()
    wrong = [(o, t) for o, t, agree in RULE_CASES
             if (compare_text(o, t, unused) is None or
                 isinstance(compare_text(o, t, unused), tuple)) != agree]
    for ours, theirs in wrong:
        print("rule case decided wrongly: ours '%s' objdump '%s'" % (ours, theirs))
    return not wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--show", type=int, default=3, help="examples per class")
    parser.add_argument("--check", choices=("lengths", "all"), default="all")
    parser.add_argument("--sample", action="store_true",
                        help="the sampled corpus (each opcode, prefix and reg field, ModR/M"
                             " forms in turn) instead of the full one")
    args = parser.parse_args()
    if not rules_hold():
        return 1
    items = corpus(args.sample)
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
    rules = collections.Counter()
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
            decided["wait joined"] += 1  # TEXT_DECISIONS
            continue
        if our_length != length:
            failures["length"].append((hexed, "%d %s" % (length, text),
                                       "%d %s" % (our_length, our_text)))
            continue
        difference = compare_text(our_text, text, rules)
        if isinstance(difference, tuple):
            decided[difference[1]] += 1
        elif difference:
            failures[difference].append((hexed, text, our_text))
    total = sum(len(v) for v in failures.values())
    print("corpus: %d encodings, %d rejected by us (%s), %d decided differences, "
          "%d failures in %d classes" % (len(items), sum(rejected.values()),
                                         ", ".join("%s %d" % kv
                                                   for kv in rejected.most_common(10)),
                                         sum(decided.values()), total, len(failures)))
    print("  rules: %s" % ", ".join("%s %d" % kv for kv in sorted(rules.items())))
    print("  decided: %s" % ", ".join("%s %d" % kv for kv in sorted(decided.items())))
    for name, rows in sorted(failures.items(), key=lambda kv: -len(kv[1])):
        print("  %-40s %6d" % (name, len(rows)))
        for hexed, theirs, ours_text in rows[:args.show]:
            print("      %-44s objdump '%s'  ours '%s'" % (hexed, theirs, ours_text))
    if args.check == "lengths":
        return 1 if failures.get("length") else 0
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
