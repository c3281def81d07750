// Class names, class filters through the run-time type information, message cleaning, the
// operating-system exception classes and the object-validity test.
#include "crashreport/pipeline/ExceptionClasses.h"
#include "crashreport/pipeline/OsExceptionClasses.h"
#include "tests/pipeline/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Test classes in the global namespace, spelt as an application's own classes would be.
class EDBEditError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Derives one level below EDBEditError, so a filter that names only EDBEditError can be shown to
// match a descendant.
class EDBEditErrorChild : public EDBEditError {
public:
    using EDBEditError::EDBEditError;
};
// Has a virtual destructor, so it is polymorphic. EDiskFull derives from it publicly, and the
// filter test expects its name to match.
class ILogged {
public:
    virtual ~ILogged() = default;
};
// EDiskFull inherits this privately, and the filter test expects the name "IRetryable" to give no
// match.
class IRetryable {
public:
    virtual ~IRetryable() = default;
};
// Two public bases besides its exception base, and one private base that must not match.
class EDiskFull : public std::runtime_error, public ILogged, private IRetryable {
public:
    using std::runtime_error::runtime_error;
};

namespace qv {
namespace test {
// Nested in qv::test so that the display name shows each enclosing namespace joined by dots, as
// "qv.test.ENested". Its logic_error base lets "std.logic_error" match it.
struct ENested : std::logic_error {
    using std::logic_error::logic_error;
};
} // namespace test

namespace {

// Takes the object by value and stores an object of exactly type T, so ExceptionType reports the
// type named in each case. Thrown(42) holds an int, which has no std::exception base.
template <class T> std::exception_ptr Thrown(T object) {
    return std::make_exception_ptr(object);
}

// Each row passes the held object's type information through ClassDisplayName. A null
// exception_ptr gives "Unknown", and a non-class type keeps its plain name.
TEST(ExceptionClasses, NamesAreDemangledWithDots) {
    struct TCase {
        std::exception_ptr object;
        const char* name;
    } cases[] = {
        {Thrown(std::range_error("r")), "std.range_error"},
        {Thrown(test::ENested("n")), "qv.test.ENested"},
        {Thrown(EDBEditError("e")), "EDBEditError"},
        {Thrown(42), "int"},
        {nullptr, "Unknown"},
    };
    // The row index goes into every failure message, so a failing row can be found in the table.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ClassDisplayName(ExceptionType(cases[i].object)), cases[i].name)
            << "case " << i;
}

// SplitClassList turns the comma-separated text into names. The first row shows that a space after
// a comma still lets " std.runtime_error" match. A std::range_error matches "std.runtime_error"
// and "std.exception" through its ancestors. std::bad_alloc derives from neither listed class, so
// it does not match.
TEST(ExceptionClasses, FiltersMatchTheClassOrAnAncestor) {
    struct TCase {
        std::exception_ptr object;
        const char* list;
        bool matches;
    } cases[] = {
        // Two names: descendants of either match.
        {Thrown(std::range_error("r")), "EDBEditError, std.runtime_error", true},
        {Thrown(EDBEditErrorChild("c")), "EDBEditError,std.logic_error", true},
        {Thrown(test::ENested("n")), "EDBEditError,std.logic_error", true},
        {Thrown(std::bad_alloc()), "EDBEditError,std.logic_error", false},
        {Thrown(std::range_error("r")), "std.exception", true},
        // A base of a multiply inherited class (the second public base), not the private one.
        {Thrown(EDiskFull("d")), "ILogged", true},
        {Thrown(EDiskFull("d")), "std.runtime_error", true},
        {Thrown(EDiskFull("d")), "IRetryable", false},
        // Exact, case-sensitive names; "::" is not the spelling.
        {Thrown(EDBEditError("e")), "edbediterror", false},
        {Thrown(std::range_error("r")), "std::runtime_error", false},
        {Thrown(std::range_error("r")), "runtime_error", false},
        // No object, or an empty list, matches nothing.
        {nullptr, "Unknown,std.exception", false},
        {Thrown(EDBEditError("e")), " , ", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ClassOrAncestorNamed(ExceptionType(cases[i].object),
                                       SplitClassList(cases[i].list)),
                  cases[i].matches)
            << "case " << i << ": " << cases[i].list;
}

// The rows show the cleaning rules. Surrounding spaces go. Control characters other than the CR LF
// pair go. Any run of trailing punctuation becomes a single period, so "Stop!!!..." becomes
// "Stop.". Text with nothing left becomes "Unknown.".
TEST(ExceptionClasses, MessagesAreCleaned) {
    struct TCase {
        const char* text;
        const char* cleaned;
    } cases[] = {
        {"Disk full", "Disk full."},
        {"  Disk\x01 full\t!  ", "Disk full."},
        {"Stop!!!...", "Stop."},
        {"line one\r\nline two.", "line one\r\nline two."},
        {"", "Unknown."},
        {"\x02\x03   ", "Unknown."},
        {"...", "."},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(CleanExceptionMessage(cases[i].text), cases[i].cleaned) << "case " << i;
    // ExceptionMessageOf cleans the object's own text. An int has no text, so its class display
    // name is used instead, and a null pointer gives "Unknown.".
    EXPECT_EQ(ExceptionMessageOf(Thrown(std::range_error("out of range!"))), "out of range.");
    EXPECT_EQ(ExceptionMessageOf(Thrown(42)), "int.");
    EXPECT_EQ(ExceptionMessageOf(nullptr), "Unknown.");
}

// Each row pairs a code with the class expected for it and with one ancestor that a filter must
// find.
TEST(ExceptionClasses, OperatingSystemExceptionsCarryRecordAndContext) {
    struct TCase {
        uint32_t code;
        const char* name;
        const char* ancestor;
    } cases[] = {
        {0xC0000005, "EAccessViolation", "EExternal"},
        {0xC00000FD, "EStackOverflow", "std.runtime_error"},
        {0xC0000096, "EPrivilege", "EExternal"},
        {0xC000013A, "EControlC", "EExternal"},
        {0xC0000094, "EDivByZero", "EIntError"},
        {0xC0000095, "EIntOverflow", "EIntError"},
        {0xC000008C, "ERangeError", "EIntError"},
        {0xC000008E, "EFloatZeroDivide", "EZeroDivide"},
        {0xC0000090, "EFloatInvalidOp", "EMathError"},
        {0xC0000091, "EFloatOverflow", "EOverflow"},
        {0xC0000093, "EUnderflow", "EMathError"},
        {0xE06D7363, "EExternalException", "EExternal"},
    };
    // Zero-initialised so that only eip carries a value. The one context is shared by every
    // odd-numbered row.
    TX86Context context{};
    context.eip = 0x401234;
    for (size_t i = 0; i < std::size(cases); ++i) {
        TOsExceptionRecord record;
        record.code = cases[i].code;
        record.address = 0x401234;
        const std::exception_ptr object = MakeOsException(record, i % 2 ? &context : nullptr);
        ASSERT_TRUE(object) << "case " << i;
        const std::type_info* type = ExceptionType(object);
        EXPECT_EQ(ClassDisplayName(type), cases[i].name) << "case " << i;
        EXPECT_TRUE(ClassOrAncestorNamed(type, {cases[i].ancestor})) << "case " << i;
        // Gives the EExternal facts of an operating-system exception. The checks after the loop
        // show that it gives nullptr for an ordinary exception and for a null pointer.
        const EExternal* facts = OsExceptionFacts(object);
        ASSERT_NE(facts, nullptr) << "case " << i;
        EXPECT_EQ(facts->Code(), cases[i].code) << "case " << i;
        EXPECT_EQ(facts->Context() != nullptr, i % 2 == 1) << "case " << i;
        if (facts->Context()) {
            EXPECT_EQ(facts->Context()->eip, 0x401234u) << "case " << i;
        }
    }
    EXPECT_EQ(OsExceptionFacts(Thrown(std::range_error("r"))), nullptr);
    EXPECT_EQ(OsExceptionFacts(nullptr), nullptr);
}

// parameters[0] chooses the wording: 1 gives "Write" and 0 gives "Read". parameters[1] is printed
// as the accessed address. Both addresses are printed as eight hex digits. OsExceptionMessage ends
// without a period, and ExceptionMessageOf adds one when it cleans the text. An unlisted code
// falls back to "External exception" followed by the code. A third argument to MakeOsException
// replaces the text.
TEST(ExceptionClasses, OperatingSystemMessages) {
    TOsExceptionRecord record;
    record.code = 0xC0000005;
    record.address = 0x0040100A;
    record.parameterCount = 2;
    record.parameters[0] = 1;
    record.parameters[1] = 0x10;
    EXPECT_EQ(OsExceptionMessage(record),
              "Access violation at address 0040100A. Write of address 00000010");
    record.parameters[0] = 0;
    EXPECT_EQ(ExceptionMessageOf(MakeOsException(record, nullptr)),
              "Access violation at address 0040100A. Read of address 00000010.");
    record.code = 0xC0000420;
    EXPECT_EQ(OsExceptionMessage(record), "External exception C0000420");
    EXPECT_EQ(ExceptionMessageOf(MakeOsException(record, nullptr, "own text")), "own text.");
}

// A fake type information object and vtable in memory the fake platform declares, so that each
// step of the test can be made to fail on its own.
struct TFakeObject {
    // Placed at offset zero, so the object's first word points into the fake vtable, as in a
    // polymorphic object's layout.
    const void* vtable;
};

// Each failing row leaves out exactly one of the five declared regions, or uses badName. Only the
// row with every region declared and goodName is expected to be valid.
TEST(ExceptionClasses, ValidityTestReadsTypeInformationFromAnImage) {
    static const char goodName[] = "12EDBEditError";
    static const char badName[] = "not a name";
    struct TTypeInfo {
        const void* vtable;
        const char* name;
    };
    struct TCase {
        bool objectReadable, vtableReadable, typeInImage, typeReadable, nameReadable;
        const char* name;
        bool valid;
    } cases[] = {
        {true, true, true, true, true, goodName, true},
        {false, true, true, true, true, goodName, false},
        {true, false, true, true, true, goodName, false},
        {true, true, false, true, true, goodName, false},
        {true, true, true, false, true, goodName, false},
        {true, true, true, true, false, goodName, false},
        {true, true, true, true, true, badName, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A new fake for each row, so that regions declared for the previous row do not carry
        // over.
        TFakeExceptionPlatform fresh;
        // Only the name pointer is read through. The fake's own vtable pointer is left null.
        TTypeInfo type{nullptr, cases[i].name};
        const void* table[2] = {&type, nullptr}; // [-1] type information, [0] first slot
        // Pointing at table[1] puts the type information pointer one slot before the first vtable
        // slot.
        TFakeObject object{&table[1]};
        if (cases[i].objectReadable) fresh.Readable(&object, sizeof object);
        if (cases[i].vtableReadable) fresh.Readable(table, sizeof table);
        // Declaring the type information as part of an image is separate from declaring it
        // readable. The two rows that drop one of them each show that both are needed.
        if (cases[i].typeInImage) fresh.Image(&type, sizeof type);
        if (cases[i].typeReadable) fresh.Readable(&type, sizeof type);
        // The +1 also declares the terminating zero as readable.
        if (cases[i].nameReadable) fresh.Readable(cases[i].name, std::strlen(cases[i].name) + 1);
        EXPECT_EQ(IsValidObject(&object), cases[i].valid) << "case " << i;
    }
    // A null pointer is rejected before anything is read.
    EXPECT_FALSE(IsValidObject(nullptr));
}

#ifndef _WIN32
// Windows has a platform of its own (tested under Wine in win/ExceptionPlatformWinTest.cpp).
TEST(ExceptionClasses, NoValidObjectWithoutPlatform) {
    // A real, intact object is still reported as invalid when no platform has been installed.
    const std::range_error object("r");
    EXPECT_FALSE(IsValidObject(&object));
}
#endif

} // namespace
} // namespace qv
