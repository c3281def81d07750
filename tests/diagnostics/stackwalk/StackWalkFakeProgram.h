// A fixed fake program for the walker's tests, with stacks laid out as its calls would leave
// them. Routines of the main program (fake.exe, with debug information):
//   Main  -> A -> B -> C -> (call through a pointer) D, which faults
//   Main2 -> R -> R ... -> D                       (recursion, frame pointers)
//   Main3 -> sys.dll Enum -> (call eax) Callback, which faults
//   Main4 -> sys.dll SysFault, which faults
//   Main5 -> Loop, faulting at its call of D, with the return address of an earlier call of D
//            kept in a local
// Main, A, R and the Main routines have frame pointers, B and C have none.
#pragma once

#include "tests/diagnostics/stackwalk/StackWalkTestSupport.h"

namespace StackWalkTest {

struct TStopPoint {
    uint32_t esp = 0;
    uint32_t ebp = 0;
    uint32_t eip = 0;
};

inline const std::vector<std::string> FakeRoutines = {"Main",  "A",     "B",        "C",
                                                      "D",     "R",     "Main2",    "Main3",
                                                      "Callback", "Main4", "Main5", "Loop"};

class TFakeProgram {
public:
    TFakeProgram() : code_(MainCode), sys_(SysCode) {
        sys_.Hex("CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC");
        sys_.Label("Enum").Hex("55 89 E5 8B 45 08 FF D0").Label("eE").Hex("5D C3");
        sys_.Label("SysFault").Label("sysFault").Hex("A1 00 00 00 00 C3");

        code_.Hex("CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC"); // entry at +10
        code_.Label("Main").Hex("55 89 E5").Mark().Call("A").Label("mA").Mark().Hex("5D C3");
        code_.Label("A").Hex("55 89 E5").Mark().Call("B").Label("aB").Mark().Hex("5D C3");
        code_.Label("B").Hex("83 EC 08").Mark().Call("C").Label("bC").Mark().Hex("83 C4 08 C3");
        code_.Label("C").Hex("51").Address("B9", "ptrD").Mark().Hex("FF 11").Label("cD");
        code_.Mark().Hex("59 C3");
        code_.Label("D").Hex("90").Mark().Label("fault").Hex("A1 00 00 00 00 C3");
        code_.Label("R").Hex("55 89 E5 85 C0 74 07").Mark().Call("R").Label("rR").Hex("5D C3");
        code_.Mark().Call("D").Label("rD").Hex("5D C3");
        code_.Label("Main2").Hex("55 89 E5").Mark().Call("R").Label("m2R").Hex("5D C3");
        code_.Label("Main3").Hex("55 89 E5").Address("68", "Callback").Mark();
        code_.CallTo(sys_.At("Enum")).Label("m3E").Hex("83 C4 04 5D C3");
        code_.Label("Callback").Hex("90").Mark().Label("cbFault").Hex("A1 00 00 00 00 C3");
        code_.Label("Main4").Hex("55 89 E5").Mark().CallTo(sys_.At("SysFault")).Label("m4F");
        code_.Hex("5D C3");
        code_.Label("Main5").Hex("55 89 E5").Mark().Call("Loop").Label("m5L").Hex("5D C3");
        code_.Label("Loop").Hex("55 89 E5 83 EC 04 B9 02 00 00 00").Label("loop").Mark();
        code_.Label("callD").Call("D").Label("lD").Mark().Hex("89 45 FC 49 75 F5 C9 C3");
        code_.Label("ptrD").Address("", "D");
    }

    void Install(TFakeProcess& process) const {
        process.SetMainProgram(code_, FakeRoutines);
        process.SetSystemDll(sys_, {"Enum", "SysFault"});
    }

    // "sys:label" for sys.dll labels.
    uint32_t At(const std::string& label) const {
        return label.rfind("sys:", 0) == 0 ? sys_.At(label.substr(4)) : code_.At(label);
    }

    // Main -> A -> B -> C -> D, faulting in D; staleValue lies in B's locals.
    TStopPoint PlainChain(TFakeProcess& process, uint32_t staleValue = 0) const {
        TStackBuilder s(StackHigh);
        s.Push(0).Frame();             // Main
        s.Push(At("mA")).Frame();      // A
        s.Push(At("aB"));              // B: sub esp, 8
        s.Push(staleValue).Push(0);
        s.Push(At("bC")).Push(0x1234); // C: push ecx
        s.Push(At("cD"));
        s.WriteTo(process.memory);
        return {s.Esp(), s.Ebp(), At("fault")};
    }

    // Main2 -> R (depth times) -> D.
    TStopPoint Recursion(TFakeProcess& process, int depth) const {
        TStackBuilder s(StackHigh);
        s.Push(0).Frame().Push(At("m2R"));
        for (int i = 1; i < depth; ++i)
            s.Frame().Push(At("rR"));
        s.Frame().Push(At("rD"));
        s.WriteTo(process.memory);
        return {s.Esp(), s.Ebp(), At("fault")};
    }

    // Main3 -> Enum (sys.dll) -> Callback.
    TStopPoint Callback(TFakeProcess& process) const {
        TStackBuilder s(StackHigh);
        s.Push(0).Frame().Push(At("Callback")).Push(At("m3E")).Frame().Push(At("sys:eE"));
        s.WriteTo(process.memory);
        return {s.Esp(), s.Ebp(), At("cbFault")};
    }

    // Main4 -> SysFault (sys.dll, no debug information).
    TStopPoint SystemFault(TFakeProcess& process) const {
        TStackBuilder s(StackHigh);
        s.Push(0).Frame().Push(At("m4F"));
        s.WriteTo(process.memory);
        return {s.Esp(), s.Ebp(), At("sys:sysFault")};
    }

    // Main5 -> Loop, stopped at its call of D with an earlier return address in a local.
    TStopPoint LoopAtCall(TFakeProcess& process) const {
        TStackBuilder s(StackHigh);
        s.Push(0).Frame().Push(At("m5L")).Frame().Push(At("lD"));
        s.WriteTo(process.memory);
        return {s.Esp(), s.Ebp(), At("callD")};
    }

private:
    TCode code_;
    TCode sys_;
};

} // namespace StackWalkTest
