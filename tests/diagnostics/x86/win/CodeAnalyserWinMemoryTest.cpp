// The code analyser on memory of this process that cannot be read: a PAGE_NOACCESS page, a
// guard page, a reserved page and released memory. Reads fail, decoding gives invalid
// instructions, analysis reports "Invalid code!" or error 87, and nothing faults (a fault would
// end this program). Under Wine ReadProcessMemory copies such pages; the readability check of
// the guarded read is what refuses them there.
#include "crashreport/diagnostics/x86/DisAsmText.h"
#include "crashreport/diagnostics/image/SystemError.h"
#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"
#include "crashreport/diagnostics/image/win/GuardedRead.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace X86 {
namespace {

constexpr uint32_t PageSize = 4096;
constexpr uint32_t NoAccessPage = 1, GuardPage = 2, ReservedPage = 4;

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Five pages: 0 readable, 1 PAGE_NOACCESS, 2 guard page, 3 readable, 4 reserved only. Every
// committed byte is a nop until the test puts code there; protections are set by Seal.
class TTestPages {
public:
    TTestPages() {
        base_ =
            static_cast<uint8_t*>(VirtualAlloc(nullptr, 5 * PageSize, MEM_RESERVE, PAGE_NOACCESS));
        if (base_ && VirtualAlloc(base_, 4 * PageSize, MEM_COMMIT, PAGE_EXECUTE_READWRITE))
            std::memset(base_, 0x90, 4 * PageSize);
    }
    ~TTestPages() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    bool Ok() const { return base_ != nullptr; }
    uint32_t At(uint32_t offset) const { return Address(base_) + offset; }
    void Put(uint32_t offset, const std::vector<uint8_t>& bytes) {
        std::memcpy(base_ + offset, bytes.data(), bytes.size());
    }
    void Put32(uint32_t offset, uint32_t value) { std::memcpy(base_ + offset, &value, 4); }
    bool Seal() {
        DWORD old = 0;
        return VirtualProtect(base_, PageSize, PAGE_EXECUTE_READ, &old) &&
               VirtualProtect(base_ + NoAccessPage * PageSize, PageSize, PAGE_NOACCESS, &old) &&
               VirtualProtect(base_ + GuardPage * PageSize, PageSize,
                              PAGE_EXECUTE_READ | PAGE_GUARD, &old) &&
               VirtualProtect(base_ + 3 * PageSize, PageSize, PAGE_READONLY, &old);
    }
    bool GuardStillSet() const {
        MEMORY_BASIC_INFORMATION info;
        return VirtualQuery(base_ + GuardPage * PageSize, &info, sizeof info) == sizeof info &&
               (info.Protect & PAGE_GUARD) != 0;
    }
    const uint8_t* Bytes(uint32_t offset) const { return base_ + offset; }

private:
    uint8_t* base_ = nullptr;
};

struct TSnapshotDeleter {
    void operator()(qv::TDATryRead* snapshot) const { qv::ReleaseReadableSnapshot(snapshot); }
};
using TSnapshot = std::unique_ptr<qv::TDATryRead, TSnapshotDeleter>;

TEST(CodeAnalyserWinMemory, ReadsOnlyReadablePages) {
    TTestPages pages;
    ASSERT_TRUE(pages.Ok());
    pages.Put(PageSize - 4, {0xDE, 0xAD, 0xBE, 0xEF});
    pages.Put(3 * PageSize, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(pages.Seal());
    const TSnapshot snapshot(qv::TakeReadableSnapshot());
    ASSERT_TRUE(snapshot);
    const struct {
        const char* what;
        uint32_t offset, count;
        bool readable;
    } cases[] = {
        {"readable page", 0, 64, true},
        {"last bytes before the no-access page", PageSize - 4, 4, true},
        {"runs into the no-access page", PageSize - 4, 5, false},
        {"no-access page", NoAccessPage * PageSize + 16, 1, false},
        {"guard page", GuardPage * PageSize, 4, false},
        {"read-only page after the guard page", 3 * PageSize, 8, true},
        {"last byte before the reserved page", ReservedPage * PageSize - 1, 1, true},
        {"runs into the reserved page", ReservedPage * PageSize - 1, 2, false},
        {"reserved page", ReservedPage * PageSize + 8, 4, false},
        {"no bytes", NoAccessPage * PageSize, 0, true},
    };
    for (const qv::TDATryRead* with : {static_cast<const qv::TDATryRead*>(nullptr),
                                       static_cast<const qv::TDATryRead*>(snapshot.get())}) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(testing::Message() << "case " << i << " (" << cases[i].what << ")"
                                            << (with ? " with snapshot" : ""));
            TProcessMemoryReader reader(with);
            std::vector<uint8_t> out(cases[i].count + 1, 0xCC);
            EXPECT_EQ(reader.Read(pages.At(cases[i].offset), out.data(), cases[i].count),
                      cases[i].readable);
            if (cases[i].readable && cases[i].count != 0) {
                EXPECT_EQ(std::memcmp(out.data(), pages.Bytes(cases[i].offset), cases[i].count), 0);
            }
        }
    }
    EXPECT_TRUE(pages.GuardStillSet()); // no read touched the guard page
    TProcessMemoryReader reader;
    uint8_t out[32];
    EXPECT_FALSE(reader.Read(0, out, 4));              // page zero
    EXPECT_FALSE(reader.Read(0xFFFFFFF0u, out, 0x20)); // wraps around the address space
}

// A copy-on-write view of a section reads like a read-only page; as a guard page it does not.
TEST(CodeAnalyserWinMemory, CopyOnWritePagesAreRead) {
    HANDLE section =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * PageSize, nullptr);
    ASSERT_TRUE(section);
    auto* shared = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_TRUE(shared);
    for (uint32_t i = 0; i < 2 * PageSize; ++i)
        shared[i] = static_cast<uint8_t>(i * 7);
    auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_TRUE(view);
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_WRITECOPY));
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(view + PageSize, PageSize, PAGE_WRITECOPY | PAGE_GUARD, &old));
    const TSnapshot snapshot(qv::TakeReadableSnapshot());
    for (const qv::TDATryRead* with : {static_cast<const qv::TDATryRead*>(nullptr),
                                       static_cast<const qv::TDATryRead*>(snapshot.get())}) {
        SCOPED_TRACE(with ? "with snapshot" : "without snapshot");
        TProcessMemoryReader reader(with);
        uint8_t out[64];
        ASSERT_TRUE(reader.Read(Address(view) + 100, out, sizeof out));
        EXPECT_EQ(std::memcmp(out, shared + 100, sizeof out), 0);
        EXPECT_FALSE(reader.Read(Address(view) + PageSize, out, 4));
        EXPECT_FALSE(reader.Read(Address(view) + PageSize - 2, out, 4));
    }
    ASSERT_EQ(VirtualQuery(view + PageSize, &info, sizeof info), sizeof info);
    EXPECT_NE(info.Protect & PAGE_GUARD, 0u); // not touched
    UnmapViewOfFile(view);
    UnmapViewOfFile(shared);
    CloseHandle(section);
}

// A page once read stays as it was for the reader's life; Forget makes it look again.
TEST(CodeAnalyserWinMemory, CachedPagesUntilForgotten) {
    TTestPages pages;
    ASSERT_TRUE(pages.Ok());
    pages.Put(3 * PageSize, {0x11, 0x22});
    TProcessMemoryReader reader;
    uint8_t out[2] = {};
    ASSERT_TRUE(reader.Read(pages.At(3 * PageSize), out, 2));
    EXPECT_TRUE(reader.Read(pages.At(3 * PageSize + 100), out, 2));
    EXPECT_EQ(reader.PageReads(), 1u);
    ASSERT_TRUE(pages.Seal()); // page 3 stays readable, page 0 becomes execute-read
    DWORD old = 0;
    ASSERT_TRUE(
        VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(pages.At(3 * PageSize))),
                       PageSize, PAGE_NOACCESS, &old));
    EXPECT_TRUE(reader.Read(pages.At(3 * PageSize), out, 2));
    EXPECT_EQ(out[1], 0x22);
    reader.Forget();
    EXPECT_FALSE(reader.Read(pages.At(3 * PageSize), out, 2));
}

// Read-only data of this image, two pages long so that one whole page lies inside it.
alignas(4096) extern const uint8_t kImageData[2 * PageSize];
alignas(4096) const uint8_t kImageData[2 * PageSize] = {0x5A, 0xA5};

// While a shared scope lives, a page of an image that cannot be written is copied once for
// every reader; private memory (a stack, the heap) is never shared. Each page is made
// unreadable after its first read: only a shared copy can still answer.
TEST(CodeAnalyserWinMemory, SharedImagePagesWhileScoped) {
    TTestPages pages;
    ASSERT_TRUE(pages.Ok());
    pages.Put(3 * PageSize, {0x11, 0x22});
    const uint32_t image = Address(kImageData);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(kImageData, &info, sizeof info), sizeof info);
    ASSERT_EQ(info.Type, static_cast<DWORD>(MEM_IMAGE));
    ASSERT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
    auto* imagePage = const_cast<uint8_t*>(kImageData);
    auto* privatePage = reinterpret_cast<void*>(static_cast<uintptr_t>(pages.At(3 * PageSize)));
    uint8_t out[2] = {};
    DWORD old = 0;
    {
        TSharedImagePages scope;
        TProcessMemoryReader first;
        ASSERT_TRUE(first.Read(image, out, 2));
        ASSERT_TRUE(first.Read(pages.At(3 * PageSize), out, 2));
        ASSERT_TRUE(VirtualProtect(imagePage, PageSize, PAGE_NOACCESS, &old));
        ASSERT_TRUE(VirtualProtect(privatePage, PageSize, PAGE_NOACCESS, &old));
        TProcessMemoryReader second;
        EXPECT_TRUE(second.Read(image, out, 2));
        EXPECT_EQ(out[0], 0x5A);
        EXPECT_EQ(out[1], 0xA5);
        EXPECT_FALSE(second.Read(pages.At(3 * PageSize), out, 2));
    }
    TProcessMemoryReader after; // the copies went with the last scope
    EXPECT_FALSE(after.Read(image, out, 2));
    EXPECT_TRUE(VirtualProtect(imagePage, PageSize, PAGE_READONLY, &old));
}

// mov eax, 12345678h placed so that its bytes lie in each kind of page, and calls through a
// pointer that lies in a readable and in an unreadable page.
TEST(CodeAnalyserWinMemory, DecodingUnreadableBytesGivesInvalid) {
    TTestPages pages;
    ASSERT_TRUE(pages.Ok());
    const std::vector<uint8_t> mov = {0xB8, 0x78, 0x56, 0x34, 0x12};
    pages.Put(0x10, mov);
    pages.Put(PageSize - 2, mov);
    pages.Put(NoAccessPage * PageSize + 0x10, mov);
    pages.Put(GuardPage * PageSize + 0x10, mov);
    pages.Put(0x20, {0xFF, 0x15}); // call dword ptr [page 3 + 40h]
    pages.Put32(0x22, pages.At(3 * PageSize + 0x40));
    pages.Put32(3 * PageSize + 0x40, 0x00401000);
    pages.Put(0x30, {0xFF, 0x15}); // call dword ptr [no-access page + 40h]
    pages.Put32(0x32, pages.At(NoAccessPage * PageSize + 0x40));
    ASSERT_TRUE(pages.Seal());
    const struct {
        const char* what;
        uint32_t offset;
        bool valid;
        TInvalidReason reason;
        uint32_t length, target;
    } cases[] = {
        {"readable", 0x10, true, TInvalidReason::None, 5, 0},
        {"crosses into the no-access page", PageSize - 2, false, TInvalidReason::Unreadable, 0, 0},
        {"no-access page", NoAccessPage * PageSize + 0x10, false, TInvalidReason::Unreadable, 0, 0},
        {"guard page", GuardPage * PageSize + 0x10, false, TInvalidReason::Unreadable, 0, 0},
        {"reserved page", ReservedPage * PageSize, false, TInvalidReason::Unreadable, 0, 0},
        {"call through a readable pointer", 0x20, true, TInvalidReason::None, 6, 0x00401000},
        {"call through an unreadable pointer", 0x30, false, TInvalidReason::UnreadablePointer, 0,
         0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << " (" << cases[i].what << ")");
        TProcessMemoryReader reader;
        TInstruction in;
        EXPECT_EQ(DecodeInstructionParts(reader, pages.At(cases[i].offset), nullptr, false, in),
                  cases[i].valid);
        EXPECT_EQ(in.info.valid, cases[i].valid);
        EXPECT_EQ(in.invalidReason, cases[i].reason);
        if (cases[i].valid) {
            EXPECT_EQ(in.info.end - in.info.start, cases[i].length);
            EXPECT_EQ(in.info.target, cases[i].target);
        }
    }
    EXPECT_TRUE(pages.GuardStillSet());
}

// Functions whose code is unreadable: "Invalid code!" (0x770001) when the code is committed
// but unreadable, error 87 with the system's text when the entry is not committed at all. A
// call into the no-access page is a far call and is not followed, so that function is valid.
TEST(CodeAnalyserWinMemory, AnalysingUnreadableCode) {
    TTestPages pages;
    ASSERT_TRUE(pages.Ok());
    pages.Put(PageSize - 8, {0x55, 0x8B, 0xEC}); // push ebp; mov ebp, esp; nops into page 1
    pages.Put(0x40, {0x55, 0xE8});               // push ebp; call page 1; pop ebp; ret
    pages.Put32(0x42, pages.At(NoAccessPage * PageSize) - pages.At(0x46));
    pages.Put(0x46, {0x5D, 0xC3});
    ASSERT_TRUE(pages.Seal());
    void* released = VirtualAlloc(nullptr, PageSize, MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    ASSERT_TRUE(released);
    static_cast<uint8_t*>(released)[0] = 0xC3;
    ASSERT_TRUE(VirtualFree(released, 0, MEM_RELEASE));

    const std::string parameterText = qv::SystemErrorText(InvalidParameterError);
    const struct {
        const char* what;
        uint32_t entry;
        bool valid;
        uint32_t errorCode;
        std::string message;
    } cases[] = {
        {"entry in the no-access page", pages.At(NoAccessPage * PageSize), false, InvalidCodeError,
         "Invalid code!"},
        {"entry in the guard page", pages.At(GuardPage * PageSize + 8), false, InvalidCodeError,
         "Invalid code!"},
        {"code runs into the no-access page", pages.At(PageSize - 8), false, InvalidCodeError,
         "Invalid code!"},
        {"call into the no-access page", pages.At(0x40), true, 0, ""},
        {"entry in the reserved page", pages.At(ReservedPage * PageSize), false,
         InvalidParameterError, parameterText},
        {"entry in released memory", Address(released), false, InvalidParameterError,
         parameterText},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << " (" << cases[i].what << ")");
        TProcessCode code;
        const TFunctionInfo info = AnalyseFunction(code.Source(), cases[i].entry, true,
                                                   code.hooks.SpecialRoutinesFor(cases[i].entry));
        EXPECT_EQ(info.valid, cases[i].valid);
        EXPECT_EQ(info.errorCode, cases[i].errorCode);
        EXPECT_EQ(info.errorMessage, cases[i].message);
        TProcessCode again;
        TFunctionInfo rendered;
        const std::string text =
            DisassembleFunction(again.Source(), cases[i].entry, cases[i].entry, 0, rendered);
        EXPECT_EQ(rendered.valid, info.valid);
        if (cases[i].errorCode == InvalidCodeError) {
            EXPECT_NE(text.find(" db ??"), std::string::npos) << text;
        }
    }
    EXPECT_FALSE(parameterText.empty());
    EXPECT_TRUE(pages.GuardStillSet());

    // The function that runs into the no-access page fails where the readable bytes end.
    TProcessCode code;
    const TFunctionInfo runsOff = AnalyseFunction(code.Source(), pages.At(PageSize - 8), true, {});
    EXPECT_EQ(runsOff.errorAddress, pages.At(NoAccessPage * PageSize));
    TProcessCode callCode;
    const TFunctionInfo calls = AnalyseFunction(callCode.Source(), pages.At(0x40), true, {});
    ASSERT_EQ(calls.farCalls.size(), 1u);
    EXPECT_EQ(calls.farCalls[0].target, pages.At(NoAccessPage * PageSize));
    EXPECT_EQ(calls.codeLength, 8u);
}

} // namespace
} // namespace X86
