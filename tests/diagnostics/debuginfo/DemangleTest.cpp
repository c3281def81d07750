// DemangleSymbol on the name schemes the readers meet.
#include "crashreport/diagnostics/debuginfo/Demangle.h"

#include <gtest/gtest.h>

namespace qv::diag {
namespace {

TEST(Demangle, Table) {
    struct Case {
        const char* symbol;
        const char* name;
        const char* unit;
    };
    const Case cases[] = {
        {"TMainForm::GoButtonClick", "TMainForm.GoButtonClick", ""},
        {"_main", "_main", ""},
        {"@System@TObject@Create$qqrv", "TObject.Create", "System"},
        {"@Fmain@TMainForm@Button1Click$qqrp14System@TObject", "TMainForm.Button1Click", "Fmain"},
        {"@Fmain@TMainForm@$bdtr$qqrv", "TMainForm.Destroy", "Fmain"},
        {"@Fmain@TMainForm@$bctr$qqrp18Classes@TComponent", "TMainForm.Create", "Fmain"},
        {"@Fmain@Finalization$qqrv", "Finalization", "Fmain"},
        {"@Calc@Run", "Run", "Calc"},                    // no "$": nothing cut
        {"@Run$qv", "Run", ""},                          // no unit: the "@" goes
        {"@Unit@$qv", "Unit.Create", ""},                // too short to drop the unit
        {"@%TList__1$i%@Add$qi", "TList__1.Add$qi", ""}, // template owner keeps its member
        {"@_$ABC$@Unit@Run$qv", "Run", "_$ABC$@Unit"},   // scan starts past "$@"
        {"@.x", "@.x", ""},
        {"@", "@", ""},
        {"@Unit@name. ", "name.?", "Unit"}, // a dot left after trimming
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string unit = "stale";
        EXPECT_EQ(DemangleSymbol(cases[i].symbol, unit), cases[i].name) << i;
        EXPECT_EQ(unit, cases[i].unit) << i;
    }
}

} // namespace
} // namespace qv::diag
