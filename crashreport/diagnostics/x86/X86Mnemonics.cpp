// The mnemonic text table as one block of zero-separated entries, with an offset per index,
// built at compile time from MnemonicEntries.
#include "crashreport/diagnostics/x86/X86MnemonicList.h"
#include "crashreport/diagnostics/x86/X86Opcodes.h"

namespace X86 {
namespace {

constexpr std::size_t EntryCount = std::size(MnemonicEntries);

// Each entry takes its length plus one terminating zero, so "aaa" needs 4 bytes.
constexpr std::size_t BlockSize() {
    std::size_t size = 0;
    for (std::string_view entry : MnemonicEntries)
        size += entry.size() + 1;
    return size;
}

struct TMnemonicBlock {
    std::array<char, BlockSize()> text{};
    std::array<uint16_t, EntryCount> offsets{};
};

// Copies the entries in index order, recording where each starts and writing a zero after it;
// "aaa" at offset 0 puts "aad" at offset 4.
constexpr TMnemonicBlock BuildBlock() {
    TMnemonicBlock block{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < EntryCount; ++i) {
        block.offsets[i] = static_cast<uint16_t>(at);
        for (char c : MnemonicEntries[i])
            block.text[at++] = c;
        block.text[at++] = '\0';
    }
    return block;
}

constexpr TMnemonicBlock Block = BuildBlock();

} // namespace

std::string_view MnemonicText(uint8_t index) {
    // Any index at or past the entry count, NoMnemonic included, yields an empty view.
    if (index >= EntryCount) return {};
    // The view ends at the zero written after the entry.
    return std::string_view(Block.text.data() + Block.offsets[index]);
}

int MnemonicCount() {
    return static_cast<int>(EntryCount);
}

// Spans every entry with its zero separator, the last one included.
std::string_view MnemonicBlock() {
    return std::string_view(Block.text.data(), Block.text.size());
}

} // namespace X86
