#include "crashreport/pipeline/win/ExceptionFrame.h"

#include "crashreport/pipeline/win/FpuState.h"

#include <cstring>

// The registration record pushed by QvCallInFrame, four words from its stack pointer:
//   +0 previous record   +4 handler   +8 TCaughtException*   +12 the routine's frame pointer
struct TFrameRecord {
    TFrameRecord* previous;
    void* handler;
    qv::TCaughtException* caught;
    DWORD framePointer;
};

extern "C" {
uint32_t QvCallInFrame(qv::TFramedFunction function, void* argument, qv::TCaughtException* caught);
void QvFrameResume();
EXCEPTION_DISPOSITION QvFrameHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                     void* dispatcher);
}

// uint32_t QvCallInFrame(function, argument, caught), cdecl.
// QvCallThreadProcedure(procedure, argument), cdecl: 12 bytes of room above the argument, so a
// procedure that removes up to 12 bytes too many only takes the room; the stack pointer is then
// taken back from the frame pointer. Its unwind information lets C++ exceptions pass.
asm(R"(
    .text
    .globl _QvCallInFrame
    .globl _QvFrameResume
    .def _QvCallInFrame; .scl 2; .type 32; .endef
_QvCallInFrame:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    pushl 16(%ebp)
    pushl $_QvFrameHandler
    pushl %fs:0
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
_QvFrameResume:
    movl (%esp), %ecx
    movl %ecx, %fs:0
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _QvCallThreadProcedure
    .def _QvCallThreadProcedure; .scl 2; .type 32; .endef
_QvCallThreadProcedure:
    .cfi_startproc
    pushl %ebp
    .cfi_def_cfa_offset 8
    .cfi_offset %ebp, -8
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    .cfi_offset %ebx, -12
    .cfi_offset %esi, -16
    .cfi_offset %edi, -20
    subl $12, %esp
    pushl 12(%ebp)
    call *8(%ebp)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    .cfi_def_cfa %esp, 4
    ret
    .cfi_endproc
)");

// Unwinding passes run no code of ours. Otherwise the exception is copied and execution resumes
// at QvFrameResume with the stack pointer at the record (which QvFrameResume unlinks from
// fs:[0], together with whatever the abandoned code left above it) and the routine's frame
// pointer, and with the floating-point unit reset: the abandoned code's x87 registers and a
// pending x87 exception (which the copy keeps for the report) must not come back with it.
extern "C" EXCEPTION_DISPOSITION QvFrameHandler(EXCEPTION_RECORD* record, void* establisher,
                                                CONTEXT* context, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    qv::TDefaultFpuScope fpu;
    auto* frame = static_cast<TFrameRecord*>(establisher);
    qv::TCaughtException* caught = frame->caught;
    std::memcpy(&caught->record, record, sizeof caught->record);
    std::memcpy(&caught->context, context, sizeof caught->context);
    caught->caught = true;
    context->Eip = reinterpret_cast<DWORD>(&QvFrameResume);
    context->Esp = reinterpret_cast<DWORD>(frame);
    context->Ebp = frame->framePointer;
    context->Eax = 0;
    qv::ResetContextFpu(*context);
    return ExceptionContinueExecution;
}

namespace qv {

uint32_t CallInExceptionFrame(TFramedFunction function, void* argument, TCaughtException& caught) {
    caught.caught = false;
    return QvCallInFrame(function, argument, &caught);
}

} // namespace qv
