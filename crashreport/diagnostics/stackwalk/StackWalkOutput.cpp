// Phases 6 and 7, "FillFinalOutput" and "ComposeResult": the columns of each shown item, the
// aligned text block, the TStackTrace records and the two trace hashes; and the single-address
// line of FormatCodeAddress.
#include "crashreport/diagnostics/stackwalk/StackWalkState.h"

#include "crashreport/diagnostics/debuginfo/Demangle.h"
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/Crc32.h"
#include "support/NumberText.h"

#include <algorithm>
#include <cstring>

namespace qv::diag {
namespace {

// Throw frames of the C++ run-times: the classic helper names and GCC's (libstdc++).
constexpr const char* ThrowFrames[] = {"_ThrowExceptionLDTC", "_ReThrowException", "__cxa_throw",
                                       "__cxa_rethrow"};

// Upper-case hexadecimal, zero-padded to width digits (no padding for width 0).
std::string UpperHex(uint32_t value, size_t width = 0) {
    // Digits are produced from the lowest nibble up, each inserted at the front, and the do-while
    // yields "0" for a zero value; for example 0x1A3 with width 8 gives "1A3", padded to
    // "000001A3".
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[value & 15]);
        value >>= 4;
    } while (value != 0);
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string PadLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Returns 0 when there is no table or FindLineAt gives no positive line, so callers can treat any
// value above 0 as a known line; the next-address result is discarded.
int32_t LineAt(const TMapFile* table, uint32_t address) {
    TAddress next = 0;
    const int32_t line = table ? FindLineAt(*table, address, next) : 0;
    return line > 0 ? line : 0;
}

} // namespace

// The first caller link whose routine is approved and not invalid supplies the function name and
// start. The code address is chosen in this order: the fault address for the top item, then that
// link's call instruction, then the first link's call instruction, and otherwise the raw return
// address.
void TStackWalker::FillItem(TWalkItem& item) {
    const TWalkLink* approved = nullptr;
    for (const TWalkLink& link : item.caller.links)
        if (link.routine >= 0 && tables_.Routine(link.routine).approved &&
            !tables_.Routine(link.routine).invalid) {
            approved = &link;
            break;
        }
    std::string demangledUnit;
    if (item.top) {
        item.codeAddress = in_.faultAddress;
    } else if (approved && approved->callAddress != 0) {
        item.codeAddress = approved->callAddress;
    } else if (!item.caller.links.empty() && item.caller.links.front().callAddress != 0) {
        item.codeAddress = item.caller.links.front().callAddress;
    } else {
        item.codeAddress = item.address;
    }
    if (approved) {
        const TWalkRoutine& routine = tables_.Routine(approved->routine);
        item.functionName = DemangleSymbol(routine.name, demangledUnit);
        item.functionStart = routine.info.entry;
    }
    const TWalkModule* module = item.module >= 0 ? &tables_.Module(item.module) : nullptr;
    item.moduleName = module && !module->fileName.empty() ? module->fileName : "???";
    item.unitName = demangledUnit;
    const TMapFile* table = module ? module->debugInfo : nullptr;
    // Without debug info, the unit name stays whatever demangling gave, and both line fields stay
    // 0.
    if (!table) return;
    // A map-file public is used only when no approved routine supplied a start.
    if (item.functionStart == 0) {
        const TMfPublic pub = FindPublicAt(*table, item.codeAddress);
        if (pub.inUse) {
            item.functionName = DemangleSymbol(pub.name, demangledUnit);
            item.functionStart = pub.address;
        }
    }
    // The segment name from the table replaces any unit name that demangling produced.
    item.unitName = FindSegmentAt(*table, true, item.codeAddress).name;
    item.absoluteLine = LineAt(table, item.codeAddress);
    if (opt_.showRelLines && item.functionStart != 0 && item.absoluteLine > 0) {
        const int32_t startLine = LineAt(table, item.functionStart);
        if (startLine > 0) {
            item.relativeLine = item.absoluteLine - startLine;
            item.hasRelativeLine = true;
        }
    }
    // Each identity paired with a module name is recorded once, however many items share it.
    if (!table->minDebugInfoIdentity.empty()) {
        const std::string needed = table->minDebugInfoIdentity + "|" + item.moduleName;
        auto& list = result_.minDebugInfoIdentities;
        if (std::find(list.begin(), list.end(), needed) == list.end()) list.push_back(needed);
    }
}

// Items are filled from the newest (last) to the oldest. The first filled item gives an initial
// faultCodeAddress, which ComposeTextAndHashes may replace. An abort returns with older items left
// unfilled.
void TStackWalker::FillFinalOutput() {
    bool faultSet = false;
    for (size_t i = items_.size(); i-- > 0;) {
        if (Aborted()) return;
        TWalkItem& item = items_[i];
        if (item.hidden || item.invalid) continue;
        FillItem(item);
        if (!faultSet) {
            result_.faultCodeAddress = item.codeAddress;
            faultSet = true;
        }
    }
    // Hides the item at index and every newer item.
    auto hideNewerFrom = [&](size_t index) {
        for (size_t k = index; k < items_.size(); ++k)
            items_[k].hidden = true;
    };
    // The newest visible throw frame is hidden together with everything newer, so the trace ends
    // at the routine that threw.
    if (opt_.cppTermination) {
        for (size_t i = items_.size(); i-- > 0;) {
            const TWalkItem& item = items_[i];
            if (item.hidden || item.invalid) continue;
            const bool thrower = std::any_of(std::begin(ThrowFrames), std::end(ThrowFrames),
                                             [&](const char* n) { return item.functionName == n; });
            if (thrower) {
                hideNewerFrom(i);
                break;
            }
        }
    }
    // Items newer than the newest "__ExceptionHandler" are hidden, and the handler itself stays.
    // The next older visible item with a name is hidden only if it is the dispatcher; the inner
    // loop stops at that first named item either way.
    if (preparedPresent_) {
        for (size_t i = items_.size(); i-- > 0;) {
            if (items_[i].hidden || items_[i].invalid || items_[i].functionName != "__ExceptionHandler")
                continue;
            hideNewerFrom(i + 1);
            for (size_t k = i; k-- > 0;) {
                if (items_[k].hidden || items_[k].invalid || items_[k].functionName.empty()) continue;
                if (items_[k].functionName == "KiUserExceptionDispatcher") items_[k].hidden = true;
                break;
            }
            break;
        }
    }
}

// The top item, and index 0 when a creator exists, are shown even without a name. Other items need
// a function name, and with hideUglyItems they also need a line.
bool TStackWalker::Shown(const TWalkItem& item, size_t index) const {
    if (item.hidden || item.invalid) return false;
    if (item.top || (index == 0 && hasCreator_)) return true;
    return !item.functionName.empty() && (item.absoluteLine > 0 || !opt_.hideUglyItems);
}

// The shown list is built newest first. A shown item whose code address equals that of the
// previous shown item is dropped, so repeated adjacent entries appear once.
void TStackWalker::ComposeResult() {
    std::vector<size_t> shown;
    uint32_t previous = 0;
    bool any = false;
    for (size_t i = items_.size(); i-- > 0;) {
        if (!Shown(items_[i], i)) continue;
        if (any && items_[i].codeAddress == previous) continue;
        shown.push_back(i);
        previous = items_[i].codeAddress;
        any = true;
    }
    ComposeTextAndHashes(shown);
}

// The first pass measures the column widths over the shown items only; the second pass builds the
// padded lines, the records and the hashes.
void TStackWalker::ComposeTextAndHashes(const std::vector<size_t>& shown) {
    size_t moduleWidth = 0, unitWidth = 0, lineWidth = 0, relWidth = 0;
    uint32_t widestOffset = 0;
    bool offsets = false, anyRelative = false;
    for (size_t i : shown) {
        const TWalkItem& item = items_[i];
        moduleWidth = std::max(moduleWidth, item.moduleName.size());
        unitWidth = std::max(unitWidth, item.unitName.size());
        if (item.functionStart != 0 && item.functionStart < item.codeAddress) {
            offsets = true;
            widestOffset = std::max(widestOffset, item.codeAddress - item.functionStart);
        }
        // An item with a relative line fills two columns, the absolute line and "+rel" (one extra
        // width for the '+'). An item with only an absolute line puts it in the rel column.
        if (item.hasRelativeLine) {
            anyRelative = true;
            lineWidth = std::max(lineWidth, DecimalText(item.absoluteLine).size());
            relWidth = std::max(relWidth, DecimalText(item.relativeLine).size() + 1);
        } else if (item.absoluteLine > 0) {
            relWidth = std::max(relWidth, DecimalText(item.absoluteLine).size());
        }
    }
    offsets = offsets && opt_.showRelAddrs;
    // All offsets share the digit count of the widest one; for example, a widest offset of 0x1F4
    // prints an offset of 0x10 as "+010".
    const size_t offsetWidth = UpperHex(widestOffset).size();
    std::string text;
    bool hashStarted = false;
    for (size_t i : shown) {
        const TWalkItem& item = items_[i];
        // Equality counts here, giving offset 0. Equality does not count when widths are measured,
        // where an offset of 0 adds nothing.
        const bool known = item.functionStart != 0 && item.functionStart <= item.codeAddress;
        const uint32_t offset = known ? item.codeAddress - item.functionStart : 0;
        std::string line = UpperHex(item.codeAddress, 8) + " ";
        // Texts are appended in order rather than "+" + std::string: GCC 12 at -O3 reports a
        // false -Wrestrict on inserting in front (GCC bug 105329).
        if (offsets) {
            line += '+';
            line += UpperHex(offset, offsetWidth);
            line += ' ';
        }
        line += PadRight(item.moduleName, moduleWidth) + " ";
        // The unit column is left out entirely when no shown item has a unit name.
        if (unitWidth) line += PadRight(item.unitName, unitWidth) + " ";
        if (anyRelative) {
            line += PadLeft(item.hasRelativeLine ? DecimalText(item.absoluteLine) : "", lineWidth) + " ";
        }
        std::string rel;
        if (item.hasRelativeLine)
            rel = "+", rel += DecimalText(item.relativeLine);
        else if (item.absoluteLine > 0)
            rel = DecimalText(item.absoluteLine);
        if (relWidth) line += PadLeft(rel, relWidth) + " ";
        line += item.functionName;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!text.empty()) text += "\r\n";
        text += line;

        TStackItem record;
        record.address = item.codeAddress;
        record.relativeAddress = offset;
        record.moduleName = item.moduleName;
        record.unitName = item.unitName;
        // The record mirrors the text columns. With a relative line, line is the absolute line and
        // relativeLine is the difference. Otherwise line is 0 and relativeLine holds the absolute
        // line, or 0.
        record.line = item.hasRelativeLine ? item.absoluteLine : 0;
        record.relativeLine = item.hasRelativeLine ? item.relativeLine : item.absoluteLine;
        record.functionName = item.functionName;
        result_.trace.push_back(record);
        // The newest shown item with a known start overrides the fault address chosen in
        // FillFinalOutput.
        if (item.functionStart != 0 && result_.faultRoutineStart == 0) {
            result_.faultRoutineStart = item.functionStart;
            result_.faultCodeAddress = item.codeAddress;
        }
        if (item.absoluteLine > 0) result_.hasLineInfo = true;

        // A named item hashes its offset within the function; an unnamed one hashes its raw
        // address. The lowercased module name, the unit name and the function name are then folded
        // in, so module name case does not change the hash.
        const bool named = item.functionStart != 0 && item.moduleName != "???" &&
                           !item.functionName.empty();
        uint32_t value = named ? item.codeAddress - item.functionStart : item.codeAddress;
        const std::string module = Lower(item.moduleName);
        value = Crc32Update(value, module.data(), module.size());
        if (!item.unitName.empty()) value = Crc32Update(value, item.unitName.data(), item.unitName.size());
        value = Crc32Update(value, item.functionName.data(), item.functionName.size());
        // hash1 covers only the first (newest) shown item. hash2 starts from the same value and
        // chains each later item's value in as four little-endian bytes.
        if (!hashStarted) {
            result_.hash1 = result_.hash2 = value;
            hashStarted = true;
        } else {
            const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                      static_cast<uint8_t>(value >> 16),
                                      static_cast<uint8_t>(value >> 24)};
            result_.hash2 = Crc32Update(result_.hash2, bytes, 4);
        }
    }
    result_.text = text;
}

// Describes one address without a walk. The debug table is looked up through the allocation base
// of the committed region that holds the address.
std::string FormatCodeAddress(IStackWalkEnvironment& environment, uint32_t address,
                              bool showRelAddr, bool showRelLine) {
    std::string line = UpperHex(address, 8);
    X86::TCodeSource code = environment.Code();
    X86::TMemoryRegion region;
    const TMapFile* table = nullptr;
    if (code.hooks.QueryRegion(address, region) && region.committed && region.allocationBase)
        table = environment.DebugInfo(region.allocationBase);
    TAddressInfo info;
    if (!table || !DescribeAddressIn(*table, address, info)) {
        return line + (showRelAddr ? " +0" : "") + " ???";
    }
    std::string unit;
    const std::string routine = DemangleSymbol(info.publicName, unit);
    if (showRelAddr)
        line += " +", line += UpperHex(info.publicAddress && info.publicAddress <= address
                                           ? address - info.publicAddress : 0);
    // The environment's module file name is preferred; the file-name part of the map's module name
    // is the fallback.
    std::string file = environment.ModuleFileName(region.allocationBase);
    if (file.empty()) file = std::string(FileNamePart(info.moduleFileName));
    line += " " + file + " " + info.unit + " ";
    if (info.line > 0) line += DecimalText(info.line) + " ";
    // Prints "+0" when either the address's line or the routine's start line is unknown.
    if (showRelLine) {
        const int32_t start = info.publicAddress ? LineAt(table, info.publicAddress) : 0;
        line += '+';
        line += info.line > 0 && start > 0 ? DecimalText(info.line - start) : "0";
        line += ' ';
    }
    return line + routine;
}

} // namespace qv::diag
