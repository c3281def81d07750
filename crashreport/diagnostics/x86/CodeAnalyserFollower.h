// The state machine behind AnalyseFunction (internal to the code analyser's sources).
#pragma once

#include "crashreport/diagnostics/x86/CodeAnalyser.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace X86 {

// Patterns recognised while one area is followed.
struct TAreaPatterns {
    int compareRegister = NoRegister; // cmp reg, imm8 seen: the register ...
    int32_t compareBound = -1;        // ... and the bound
    int tableEntries = 0;             // after ja/jae: the number of jump-table entries
    uint32_t pushedHandler = 0;       // push imm32 followed by an fs: prefix
    uint32_t pushStart = 0;
    uint32_t lastMovEax = 0; // the last mov eax, imm32 (C++ handler descriptor)
};

class TFunctionFollower {
public:
    TFunctionFollower(TCodeSource source, bool trackRegisters, const TSpecialRoutines& special,
                      TFunctionInfo& info)
        : source_(source), track_(trackRegisters), special_(special), info_(info) {}

    void Run(uint32_t entry);

private:
    static constexpr size_t MaxAreas = 1u << 16; // a guard against runaway input
    static constexpr uint32_t MaxInstructions = 1u << 20;

    // Areas (CodeAnalyserAreas.cpp).
    void AddArea(uint32_t start, uint32_t from, const TRegisterState& registers);
    void AddBlock(uint32_t start, uint32_t length, bool jumpTable);
    size_t AppendArea(const TCodeArea& area);
    size_t FindArea(uint32_t start) const; // index or npos
    size_t FollowedAreaContaining(uint32_t address) const;
    uint64_t NextAreaStart(uint32_t from) const; // first start >= from, else 2^32
    size_t FirstUnfollowed();
    std::vector<size_t> AreasInOrder() const;

    // Following (CodeAnalyserFollow.cpp).
    bool FollowArea(size_t index);
    void Fail(uint32_t errorAddress);
    bool RetryUnresolved();
    bool ContiguousStep();
    void Finish();
    bool EntryCopyable() const;

    // Patterns and targets (CodeAnalyserTargets.cpp, CodeAnalyserPatterns.cpp).
    // Returns false when the area ends after this instruction.
    bool HandleInstruction(const TInstruction& in, const TRegisterState& state,
                           TAreaPatterns& patterns);
    void HandleBranch(const TInstruction& in, const TRegisterState& state,
                      const TAreaPatterns& patterns);
    void AddFarCall(const TCodeInfo& info);
    void AddUnresolved(const TCodeInfo& info);
    void RemoveUnresolved(uint32_t start);
    bool JumpTablePattern(const TInstruction& in, const TRegisterState& state,
                          TAreaPatterns& patterns);
    void ExceptionFramePattern(const TInstruction& in, const TRegisterState& state,
                               TAreaPatterns& patterns);
    void HandlerTable(const TCodeInfo& info);
    void FinallyJumpBack(const TCodeInfo& info);
    void CppHandlers(uint32_t descriptor, uint32_t from);
    bool Read32(uint32_t address, uint32_t& value) const;

    TCodeSource source_;
    bool track_;
    TSpecialRoutines special_;
    TFunctionInfo& info_;
    TAddressRange module_;
    std::vector<std::pair<uint32_t, size_t>> byStart_; // (start, index), sorted by start
    size_t unfollowedCursor_ = 0;
    uint32_t decoded_ = 0;
    bool failed_ = false;
};

} // namespace X86
