// Rendering of an analysed function: labels, instruction lines, data blocks, separators.
#include "crashreport/diagnostics/x86/DisAsmText.h"

#include "crashreport/diagnostics/x86/DisAsmComments.h"
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"
#include "crashreport/diagnostics/x86/DisAsmLayout.h"

#include <algorithm>
#include <map>

namespace X86 {
namespace {

// Operands start at this column; a shorter line is padded up to it, and a longer one gets a single
// blank instead. Example: "00451234   push" is 15 characters, so "ebp" starts at column 19.
constexpr size_t MnemonicColumn = 19;
constexpr size_t CommentColumn = 40;
constexpr size_t LabelWidth = 31;

// Only pads with blanks and never cuts, so text already at or past width is returned unchanged.
std::string PaddedTo(std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

// These are the near and far returns, with and without an imm16, and iret.
bool IsReturn(uint16_t op) {
    return op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF;
}

// True when execution cannot fall through: a return, or an unconditional jump that the decoder
// also flagged as a jump. The jumps are rel32, far, rel8, or 0xFF /4 and /5 through a register or
// memory. Conditional jumps are not included, so no separator follows them.
bool EndsFlow(const TInstruction& in) {
    const uint16_t op = in.info.opcode;
    const bool jump =
        op == 0xE9 || op == 0xEA || op == 0xEB || (op == 0xFF && (in.reg == 4 || in.reg == 5));
    return IsReturn(op) || (jump && in.info.isJump);
}

// Collects the text lines of one analysed function. It also answers LabelAt for InstructionText,
// so labels_ must be filled before any area is rendered. Render must run before Lines is read.
class TFunctionRenderer : public ITargetLabels {
public:
    TFunctionRenderer(TCodeSource source, const TFunctionInfo& info,
                      const TSpecialRoutines& special)
        : source_(source), info_(info), special_(special) {}

    // False when the areas cannot be put in order.
    bool Render() {
        // Only followed areas are shown, and sorting by start puts them in address order.
        std::vector<const TCodeArea*> order;
        for (const TCodeArea& area : info_.areas)
            if (area.Followed()) order.push_back(&area);
        std::sort(order.begin(), order.end(),
                  [](const TCodeArea* a, const TCodeArea* b) { return a->start < b->start; });
        for (size_t i = 0; i < order.size(); ++i) {
            // An area that ends before it starts, or two areas with the same start, makes the
            // order ambiguous. Render then fails, and RenderFunction returns the internal-error
            // text.
            if (order[i]->end < order[i]->start ||
                (i > 0 && order[i]->start == order[i - 1]->start))
                return false;
            // Every label is registered before rendering, so branches backward and forward both
            // find their target's name.
            if (order[i]->start == info_.entry || order[i]->reachedFrom != 0)
                labels_[order[i]->start] = order[i]->start == info_.entry
                                               ? EntryName()
                                               : Cat({"loc_", HexDigits(order[i]->start)});
        }
        // module_ is passed to InstructionComment for every instruction line.
        ModuleRangeOf(source_, info_.entry, module_);
        for (const TCodeArea* area : order)
            RenderArea(*area);
        return true;
    }

    std::string LabelAt(uint32_t address) const override {
        const auto at = labels_.find(address);
        return at == labels_.end() ? std::string() : at->second;
    }

    std::vector<TTextLine>& Lines() { return lines_; }

private:
    // Uses the hook's routine name when one exists; otherwise "sub_" plus the entry's hex digits.
    // The label table holds this form, without the "public " word used on the entry line.
    std::string EntryName() {
        const std::string name = RoutineNameAt(source_.hooks, info_.entry);
        return name.empty() ? Cat({"sub_", HexDigits(info_.entry)}) : name;
    }

    // A pending separator is flushed only when another line follows, so the text never ends with
    // one. Example: a ret followed by a loc_ label gives a blank line, the separator, a blank
    // line, then the label.
    void Add(std::string text, bool code = false, uint32_t address = 0, uint32_t size = 0) {
        if (separatorPending_) {
            separatorPending_ = false;
            lines_.push_back({""});
            lines_.push_back({DisAsmSeparator});
            lines_.push_back({""});
        }
        lines_.push_back({std::move(text), code, address, size});
    }

    void RenderArea(const TCodeArea& area) {
        if (area.start == info_.entry) {
            const std::string name = RoutineNameAt(source_.hooks, info_.entry);
            const std::string label =
                name.empty() ? Cat({"sub_", HexDigits(info_.entry)}) : Cat({"public ", name});
            Add(PaddedTo(label + ":", LabelWidth) + "  ; function entry point");
        } else if (area.reachedFrom != 0 && !area.IsBlock()) {
            Add(Cat({"loc_", HexDigits(area.start), ":"}));
        }
        if (area.jumpTable) return RenderJumpTable(area);
        if (area.handlerTable) return RenderHandlerTable(area);
        // The area's own starting register values are copied, so tracking while decoding changes
        // neither info_ nor later areas.
        TRegisterState state = area.registers;
        // at is 64-bit, so an area ending at 0xFFFFFFFF still ends the loop instead of wrapping.
        for (uint64_t at = area.start; at <= area.end;) {
            TInstruction in;
            // At the first undecodable instruction its bytes are shown and the rest of the area is
            // dropped.
            if (!DecodeInstructionParts(source_.memory, static_cast<uint32_t>(at), &state, true,
                                        in)) {
                RenderBytes(in);
                return;
            }
            RenderInstruction(in);
            at = in.info.end;
        }
    }

    void RenderInstruction(const TInstruction& in) {
        const TInstructionText text = InstructionText(in, this);
        std::string line = Cat({Address8(in.info.start), "   ", text.prefix, text.mnemonic});
        if (text.operandCount > 0) {
            line = line.size() < MnemonicColumn ? PaddedTo(line, MnemonicColumn) : line + " ";
            for (int i = 0; i < text.operandCount; ++i)
                line += Cat({i ? ", " : "", text.operands[i]});
        }
        const std::string comment = InstructionComment(source_, in, module_);
        // Comments start at column 40, or directly after a longer line, since PaddedTo never cuts.
        if (!comment.empty()) line = PaddedTo(line, CommentColumn) + comment;
        Add(line, true, in.info.start, in.info.end - in.info.start);
        // A jump whose target is an exception helper gets no separator.
        separatorPending_ = EndsFlow(in) && !special_.IsExceptionHelper(in.info.target);
    }

    // An invalid instruction: one "db" line per byte read (at least one).
    void RenderBytes(const TInstruction& in) {
        const uint32_t count = std::max<uint32_t>(in.byteCount, 1);
        for (uint32_t i = 0; i < count; ++i) {
            const std::string value = i < in.byteCount ? HexDigits(in.bytes[i]) : "??";
            // A single hex digit gets a leading zero: byte 0x7 shows as "07".
            Add(Cat({Address8(in.info.start + i), "   db ", value.size() < 2 ? "0" : "", value}),
                true, in.info.start + i, 1);
        }
        // No separator follows a byte dump.
        separatorPending_ = false;
    }

    void RenderJumpTable(const TCodeArea& area) {
        // end is inclusive, and only whole 4-byte entries are shown. Example: start 0x1000 and end
        // 0x100B give three entries; a trailing partial entry is skipped.
        for (uint64_t at = area.start; at + 3 <= area.end; at += 4) {
            uint8_t raw[4] = {};
            source_.memory.Read(static_cast<uint32_t>(at), raw, 4);
            const uint32_t target =
                raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
            std::string line = Cat({"  dd loc_", HexDigits(target)});
            // Only the first entry carries the table comment.
            if (at == area.start) line = PaddedTo(line, LabelWidth) + "  ; case jump table";
            Add(line);
        }
    }

    void RenderHandlerTable(const TCodeArea& area);

    TCodeSource source_;
    const TFunctionInfo& info_;
    const TSpecialRoutines& special_;
    TAddressRange module_;
    std::map<uint32_t, std::string> labels_;
    std::vector<TTextLine> lines_;
    bool separatorPending_ = false;
};

// "  on EClass do loc_X" per entry (class names padded to the longest), "  else" for an
// entry without class; after the 32-bit count at the block's start.
void TFunctionRenderer::RenderHandlerTable(const TCodeArea& area) {
    struct TEntry {
        uint32_t classReference;
        uint32_t handler;
        std::string name;
    };
    std::vector<TEntry> entries;
    size_t longest = 0;
    // Skips the 32-bit count. Each 8-byte entry is a class reference followed by a handler
    // address. The inclusive end, not the count, bounds the loop.
    for (uint64_t at = area.start + 4ull; at + 7 <= area.end; at += 8) {
        uint8_t raw[8] = {};
        source_.memory.Read(static_cast<uint32_t>(at), raw, 8);
        TEntry entry{raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24,
                     raw[4] | raw[5] << 8 | raw[6] << 16 | static_cast<uint32_t>(raw[7]) << 24, ""};
        if (entry.classReference != 0) {
            entry.name = source_.hooks.ClassNameAt(entry.classReference);
            // A class the hooks cannot name is shown as EUnknown.
            if (entry.name.empty()) entry.name = "EUnknown";
        }
        // Entries without a class count as length 0.
        longest = std::max(longest, entry.name.size());
        entries.push_back(entry);
    }
    for (const TEntry& entry : entries) {
        const std::string target = Cat({" loc_", HexDigits(entry.handler)});
        if (entry.classReference == 0)
            Add(Cat({"  else", std::string(longest + 2, ' '), target}));
        else
            Add(Cat({"  on ", PaddedTo(entry.name, longest), " do", target}));
    }
}

} // namespace

std::string RenderFunction(TCodeSource source, const TFunctionInfo& info,
                           const TSpecialRoutines& special, uint32_t markedAddress, int limit) {
    TFunctionRenderer renderer(source, info, special);
    if (!renderer.Render()) return DisAsmInternalError;
    uint64_t lastByte = 0;
    // The width of the line-number column follows the highest end of all areas, followed or not.
    for (const TCodeArea& area : info.areas)
        lastByte = std::max<uint64_t>(lastByte, area.end);
    const int width = LineNumberWidth(source.hooks, static_cast<uint32_t>(lastByte), markedAddress);
    return LayoutLines(renderer.Lines(), source.hooks, markedAddress, limit, width);
}

std::string DisassembleFunction(TCodeSource source, uint32_t entry, uint32_t markedAddress,
                                int limit, TFunctionInfo& info) {
    // The same special routines drive both the analysis and the rendering.
    const TSpecialRoutines special = source.hooks.SpecialRoutinesFor(entry);
    // info is filled for the caller even when rendering then yields the internal-error text.
    info = AnalyseFunction(source, entry, true, special);
    return RenderFunction(source, info, special, markedAddress, limit);
}

} // namespace X86
