// Call-frame information from a module's .eh_frame section (the unwind tables GCC emits for
// C++ exceptions; mingw's i686 run-time unwinds with them): which frame address (CFA) and which
// saved registers are in effect at a code address. The stack walker uses them to step from a
// return address to the next one exactly, where the routine has such information.
//
// Format: DWARF call-frame information (DWARF 4, section 6.4) with the .eh_frame changes of the
// Linux Standard Base Core document (augmentation strings "z", "R", "P", "L", "S", pointer
// encodings DW_EH_PE_*, CIE pointers relative to the FDE's own field). Register numbers are the
// i386 ones: 0 eax ... 4 esp, 5 ebp, ... 8 eip (the return-address column GCC uses).
//
// The section is read through an IMemoryReader (guarded reads of a module that may be anything),
// with every length and offset checked against the section and every loop bounded by the bytes
// it reads: malformed tables give "no information", never a fault or a hang. Nothing throws
// except std::bad_alloc from building an index.
#pragma once

#include "crashreport/diagnostics/x86/X86Decoder.h"

#include <cstdint>
#include <vector>

namespace qv::diag {

// DWARF register numbers of i386 that the walker follows.
constexpr uint8_t CfiRegEsp = 4;
constexpr uint8_t CfiRegEbp = 5;

// How a register of the caller is recovered.
enum class TCfiRegKind : uint8_t {
    SameValue,  // unchanged (also GCC's default for callee-saved registers)
    Undefined,  // not recoverable
    AtCfa,      // saved at CFA + offset
    AtRegister, // saved at register baseRegister + offset (DW_CFA_expression "breg<n> offset",
                // which GCC writes for ebp in routines that realign the stack)
    Unknown,    // a rule the walker does not follow (another expression, another register)
};

struct TCfiRegRule {
    TCfiRegKind kind = TCfiRegKind::SameValue;
    int32_t offset = 0;
    uint8_t baseRegister = 0; // AtRegister only
};

// The row of the CFI table in effect at one code address.
struct TCfiRow {
    // The CFA is register + offset, or with cfaDeref the 32-bit value stored there (the only
    // DW_CFA_def_cfa_expression GCC writes for i386: "breg<n> offset; deref", in routines that
    // realign the stack). False for other expressions.
    bool cfaKnown = false;
    uint8_t cfaRegister = 0; // DWARF register number
    int32_t cfaOffset = 0;
    bool cfaDeref = false;
    TCfiRegRule returnAddress; // the CIE's return-address column
    TCfiRegRule ebp;
    uint32_t fdeStart = 0; // the routine's first byte (pc_begin of the FDE)
};

struct TEhFrameSection {
    uint32_t start = 0; // address of the section in memory
    uint32_t size = 0;
};

// The .eh_frame section of the PE image loaded at imageBase: the section named ".eh_frame", or
// (its name being longer than 8 bytes, a linker writes it as "/<offset>" into a string table
// that is not loaded) an initialised, non-code section with such a name whose first entry is a
// well-formed CIE. False when there is none or the headers are unreadable.
bool FindEhFrameSection(X86::IMemoryReader& memory, uint32_t imageBase, TEhFrameSection& section);

// The FDEs of one section, sorted by start address, for looking up code addresses.
class TEhFrameIndex {
public:
    // Upper bounds on what one section may hold: far above any real program's tables.
    static constexpr uint32_t MaxSectionBytes = 64u << 20;
    static constexpr uint32_t MaxFdes = 1u << 20;

    // Reads the entries of section. False (and an empty index) when the section is too big or
    // its first entry is unreadable or malformed; a malformed entry later on ends the index
    // there (the entries before it stay usable).
    bool Build(X86::IMemoryReader& memory, const TEhFrameSection& section);
    // The row in effect at pc. False when no FDE covers pc or its entries cannot be followed.
    bool RowAt(X86::IMemoryReader& memory, uint32_t pc, TCfiRow& row) const;
    // FDE covering pc: its range [start, end); false when none.
    bool Covers(uint32_t pc, uint32_t* start = nullptr, uint32_t* end = nullptr) const;
    size_t FdeCount() const { return fdes_.size(); }
    bool Empty() const { return fdes_.empty(); }

private:
    struct TFde {
        uint32_t pcBegin = 0;
        uint32_t pcEnd = 0;  // one past the last byte
        uint32_t offset = 0; // of the FDE in the section
    };
    const TFde* Find(uint32_t pc) const;

    TEhFrameSection section_;
    std::vector<TFde> fdes_;
};

// One unwinding step of i386 code from the registers at a point where row is in effect
// (for a return address, the row at return address - 1). Stack values are read through stack.
struct TUnwindRegs {
    uint32_t eip = 0;
    uint32_t esp = 0;
    uint32_t ebp = 0;
    bool ebpKnown = true; // false after a frame whose rule for ebp the walker cannot follow
    // False when only the frame pointer is trusted (a frame-pointer slot: a routine that
    // realigns its stack copies its return address there, away from its real slot); esp is
    // then only a lower bound for the slots read.
    bool espKnown = true;
};
// Gives the caller's registers and the stack slot that held its return address. False when the
// row cannot be followed (CFA from another register, the return address not saved on the
// stack, an unreadable slot) or the new stack pointer does not lie above the old one.
bool UnwindStep(X86::IMemoryReader& stack, const TCfiRow& row, const TUnwindRegs& regs,
                TUnwindRegs& caller, uint32_t& returnSlot);

} // namespace qv::diag
