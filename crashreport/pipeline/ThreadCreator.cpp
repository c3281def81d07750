#include "crashreport/pipeline/ThreadCreator.h"

#include <cstring>

namespace qv {

namespace {

constexpr uint8_t kCallRelative = 0xE8;
constexpr uint8_t kJumpRelative = 0xE9;
constexpr uint8_t kGroupFF = 0xFF;
constexpr uint8_t kModRmCallAbsolute = 0x15; // FF 15 disp32: call [disp32]
constexpr uint8_t kModRmJumpAbsolute = 0x25; // FF 25 disp32: jmp [disp32]

uint32_t Dword(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A starter's entry, directly or behind one jump stub (jmp rel32, jmp [import slot]).
bool ReachesStarter(uint32_t target, ICreatorCode& code) {
    if (code.IsStarterEntry(target)) return true;
    uint8_t stub[6];
    if (!code.ReadCode(target, stub, 5)) return false;
    if (stub[0] == kJumpRelative) return code.IsStarterEntry(target + 5 + Dword(stub + 1));
    uint32_t slotValue = 0;
    return code.ReadCode(target, stub, 6) && stub[0] == kGroupFF && stub[1] == kModRmJumpAbsolute &&
           code.ReadPointer(Dword(stub + 2), slotValue) && code.IsStarterEntry(slotValue);
}

// FF /2 (call r/m32) forms whose target depends on registers, by their length: ModR/M with
// reg field 2, the mod and r/m bits deciding what follows.
bool IsUncheckedCall(const uint8_t* before, uint32_t available) {
    // before[-n] is the byte n positions before the return address.
    auto at = [&](uint32_t n) { return before[7 - n]; };
    auto call = [&](uint32_t n, uint8_t modrm) {
        return n <= available && at(n) == kGroupFF && at(n - 1) == modrm;
    };
    for (uint8_t reg = 0; reg < 8; ++reg) {
        const uint8_t direct = static_cast<uint8_t>(0xD0 + reg);   // call reg
        const uint8_t indirect = static_cast<uint8_t>(0x10 + reg); // call [reg]
        const uint8_t disp8 = static_cast<uint8_t>(0x50 + reg);    // call [reg + d8]
        const uint8_t disp32 = static_cast<uint8_t>(0x90 + reg);   // call [reg + d32]
        if (call(2, direct)) return true;
        if (reg != 4 && reg != 5 && call(2, indirect)) return true;
        if (reg != 4 && call(3, disp8)) return true;
        if (reg != 4 && call(6, disp32)) return true;
    }
    return call(3, 0x14) || call(4, 0x54) || call(7, 0x94); // with a SIB byte
}

} // namespace

TCallKind ClassifyReturnAddress(uint32_t returnAddress, ICreatorCode& code) {
    constexpr uint32_t kLongest = 7;
    if (returnAddress < kLongest + 0x10000) return TCallKind::None;
    uint8_t before[kLongest];
    uint32_t available = kLongest;
    // Code at a module's start may have fewer bytes before it.
    while (available > 0 &&
           !code.ReadCode(returnAddress - available, before + (kLongest - available), available))
        --available;
    if (available < 2) return TCallKind::None;
    if (available >= 5 && before[kLongest - 5] == kCallRelative) {
        const uint32_t target = returnAddress + Dword(before + kLongest - 4);
        return ReachesStarter(target, code) ? TCallKind::Starter : TCallKind::OtherTarget;
    }
    if (available >= 6 && before[kLongest - 6] == kGroupFF &&
        before[kLongest - 5] == kModRmCallAbsolute) {
        uint32_t target = 0;
        if (!code.ReadPointer(Dword(before + kLongest - 4), target)) return TCallKind::None;
        return ReachesStarter(target, code) ? TCallKind::Starter : TCallKind::OtherTarget;
    }
    return IsUncheckedCall(before, available) ? TCallKind::Unchecked : TCallKind::None;
}

uint32_t FindCreationAddress(const uint32_t* stack, size_t count, ICreatorCode& code,
                             bool* checked) {
    if (checked) *checked = false;
    uint32_t unchecked = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = stack[i];
        const TCallKind kind = ClassifyReturnAddress(word, code);
        if (kind == TCallKind::None || kind == TCallKind::OtherTarget) continue;
        const bool inRuntime = code.InStarterBody(word);
        if (kind == TCallKind::Starter) {
            if (!inRuntime) {
                if (checked) *checked = true;
                return word;
            }
            unchecked = 0; // a run-time frame: anything below it was no creator
        } else if (!inRuntime && unchecked == 0) {
            unchecked = word;
        }
    }
    return unchecked;
}

} // namespace qv
