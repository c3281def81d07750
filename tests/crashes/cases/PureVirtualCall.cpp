// A pure virtual call: the base class's constructor calls a pure virtual method through a
// non-virtual helper, before the derived class's table is in place.
//
// @class    std.runtime_error
// @message  Runtime error: R6025 - pure virtual function call.
// @routine  CallShape
// @chain    CallShape TBase TDerived main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

// The attribute on the declaration: it then holds for the constructor's variants too.
struct TBase {
    QV_CASE_ROUTINE TBase();
    virtual ~TBase() = default;
    virtual int Shape() = 0;
};

QV_CASE_ROUTINE int CallShape(TBase* base) {
    const int shape = base->Shape(); // @fault
    QV_CASE_KEEP_FRAME();
    return shape;
}

TBase::TBase() {
    caseSink = CallShape(this);
    QV_CASE_KEEP_FRAME();
}

struct TDerived : TBase {
    QV_CASE_ROUTINE TDerived();
    int Shape() override { return 1; }
};

TDerived::TDerived() {
    QV_CASE_KEEP_FRAME();
}

int main() {
    StartCaseReporter();
    TDerived derived;
    caseSink = derived.Shape();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
