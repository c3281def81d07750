// x86_peer_decode PE [BOUNDARIES]: decodes the .text section of a PE32 file with the
// code analyser's decoder, for the comparison with objdump (X86PeerCompare.py).
// x86_peer_decode --raw FILE [BOUNDARIES]: the same for a file of bare code at address 0
// (objdump -b binary -m i386).
// Without BOUNDARIES the section is decoded linearly (an invalid instruction skips one byte).
// With BOUNDARIES (a file of hexadecimal addresses, one a line, as objdump found them) each
// listed address is decoded, so that one disagreement cannot shift all later ones.
// Output, one line per instruction: address (hex), length (0 = invalid), tab, text (for an
// invalid instruction "invalid: " and the reason).
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"
#include "tests/diagnostics/x86/X86PeFile.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* ReasonText(X86::TInvalidReason reason) {
    switch (reason) {
    case X86::TInvalidReason::Unreadable:
        return "invalid: unreadable";
    case X86::TInvalidReason::TooLong:
        return "invalid: too long";
    case X86::TInvalidReason::UndefinedOpcode:
        return "invalid: undefined opcode";
    case X86::TInvalidReason::ValidityRule:
        return "invalid: validity rule";
    case X86::TInvalidReason::UnreadablePointer:
        return "invalid: unreadable pointer";
    default:
        return "invalid";
    }
}

void Print(X86::IMemoryReader& memory, uint32_t address) {
    X86::TInstruction in;
    const bool valid = X86::DecodeInstructionParts(memory, address, nullptr, false, in);
    const std::string text =
        valid ? X86::FormatInstruction(in, nullptr) : std::string(ReasonText(in.invalidReason));
    std::printf("%x %u\t%s\n", address, valid ? in.info.end - in.info.start : 0, text.c_str());
}

} // namespace

// Bare code mapped at address 0.
class TRawReader : public X86::IMemoryReader {
public:
    explicit TRawReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Read(uint32_t address, void* destination, uint32_t count) override {
        if (address > bytes_.size() || count > bytes_.size() - address) return false;
        std::copy_n(bytes_.begin() + address, count, static_cast<uint8_t*>(destination));
        return true;
    }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

int DecodeList(X86::IMemoryReader& memory, const char* path) {
    std::ifstream list(path);
    if (!list) return 2;
    std::string line;
    while (std::getline(list, line))
        if (!line.empty()) Print(memory, static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
    return 0;
}

void DecodeLinear(X86::IMemoryReader& memory, uint32_t start, uint32_t end) {
    for (uint32_t at = start; at < end;) {
        X86::TCodeInfo info = X86::DecodeInstruction(memory, at, nullptr, false);
        Print(memory, at);
        at = info.valid ? info.end : at + 1;
    }
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--raw") {
        std::ifstream in(argv[2], std::ios::binary);
        TRawReader memory(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>()));
        if (argc == 4) return DecodeList(memory, argv[3]);
        DecodeLinear(memory, 0, memory.Size());
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: x86_peer_decode PE [BOUNDARIES] | --raw FILE [BOUNDARIES]\n");
        return 2;
    }
    X86Test::TPeFile file;
    std::string error;
    if (!file.Load(argv[1], error)) {
        std::fprintf(stderr, "x86_peer_decode: %s\n", error.c_str());
        return 2;
    }
    const X86Test::TPeSection* text = file.Find(".text");
    if (!text) {
        std::fprintf(stderr, "x86_peer_decode: %s has no .text section\n", argv[1]);
        return 2;
    }
    X86Test::TPeImageReader memory(file);
    if (argc == 3) return DecodeList(memory, argv[2]);
    const uint32_t start = file.ImageBase() + text->virtualAddress;
    DecodeLinear(memory, start, start + text->virtualSize);
    return 0;
}
