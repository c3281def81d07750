// Class names and class filters of exception objects, read from GCC's C++ run-time type
// information (Itanium C++ ABI, which GCC uses on Linux and with mingw-w64).
//
// How names are spelt: the demangled name of the most derived class, with every "::" written
// "." ("std::range_error" reads "std.range_error", "qv::ETest" reads "qv.ETest"); classes of the
// global namespace have no prefix ("EAccessViolation"). Class lists in the filter settings use
// that spelling and are compared case-sensitively.
//
// Ancestors: a class's type information lists its public bases (one for single inheritance,
// any number for multiple or virtual inheritance); the filters follow all of them. Nothing here
// throws beyond std::bad_alloc.
#pragma once

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

namespace qv {

// The type information of the object an exception_ptr holds; null for an empty pointer.
const std::type_info* ExceptionType(const std::exception_ptr& object);
// The demangled name with "." for "::"; "Unknown" when type is null or cannot be demangled.
std::string ClassDisplayName(const std::type_info* type);
// Whether type or one of its public ancestors has one of the names (spelt as above).
bool ClassOrAncestorNamed(const std::type_info* type, const std::vector<std::string>& names);
// A class list of a filter setting split at commas (blanks around names are dropped, empty
// names left out).
std::vector<std::string> SplitClassList(const std::string& list);

// The object's message: what() of a std::exception, else the class name; then cleaned as
// CleanExceptionMessage does.
std::string ExceptionMessageOf(const std::exception_ptr& object);
// Control characters other than CR and LF removed, blanks trimmed at both ends, "Unknown" for an
// empty text, trailing "." and "!" cut off and one "." appended.
std::string CleanExceptionMessage(const std::string& text);

// The object-validity test for a pointer to a polymorphic object of unknown origin: its vtable's
// type information lies in the image of a loaded module and the type's mangled name reads (by
// guarded reads, up to 255 characters) as a C++ identifier. Needs the exception platform; false
// without it.
bool IsValidObject(const void* object);

} // namespace qv
