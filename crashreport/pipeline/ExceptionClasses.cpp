#include "crashreport/pipeline/ExceptionClasses.h"

#include "crashreport/pipeline/ExceptionPlatform.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

// A depth limit for the ancestor walk: class hierarchies are never this deep, so a longer walk
// can only come from corrupt type information.
constexpr int kMaxAncestorDepth = 64;

bool NamedOrAncestorNamed(const std::type_info* type, const std::vector<std::string>& names,
                          int depth) {
    if (!type || depth > kMaxAncestorDepth) return false;
    const std::string name = ClassDisplayName(type);
    for (const std::string& wanted : names)
        if (name == wanted) return true;
    // Single public non-virtual base.
    if (auto* single = dynamic_cast<const abi::__si_class_type_info*>(type))
        return NamedOrAncestorNamed(single->__base_type, names, depth + 1);
    // Multiple or virtual bases: only the public ones count.
    if (auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
        for (unsigned i = 0; i < multiple->__base_count; ++i) {
            const abi::__base_class_type_info& base = multiple->__base_info[i];
            if ((base.__offset_flags & abi::__base_class_type_info::__public_mask) &&
                NamedOrAncestorNamed(base.__base_type, names, depth + 1))
                return true;
        }
    }
    return false;
}

bool IdentifierCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

const std::type_info* ExceptionType(const std::exception_ptr& object) {
    // libstdc++ keeps the thrown object's type next to it (Itanium C++ ABI __cxa_exception).
    return object ? object.__cxa_exception_type() : nullptr;
}

std::string ClassDisplayName(const std::type_info* type) {
    if (!type) return "Unknown";
    const char* mangled = type->name();
    if (*mangled == '*') ++mangled; // GCC marks types local to a translation unit so
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || !demangled) {
        std::free(demangled);
        return "Unknown";
    }
    std::string name;
    for (const char* c = demangled; *c; ++c) {
        if (c[0] == ':' && c[1] == ':') {
            name += '.';
            ++c;
        } else {
            name += *c;
        }
    }
    std::free(demangled);
    return name;
}

bool ClassOrAncestorNamed(const std::type_info* type, const std::vector<std::string>& names) {
    return !names.empty() && NamedOrAncestorNamed(type, names, 0);
}

std::vector<std::string> SplitClassList(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        size_t first = start, last = end;
        while (first < last && (list[first] == ' ' || list[first] == '\t')) ++first;
        while (last > first && (list[last - 1] == ' ' || list[last - 1] == '\t')) --last;
        if (last > first) names.push_back(list.substr(first, last - first));
        start = end + 1;
    }
    return names;
}

std::string ExceptionMessageOf(const std::exception_ptr& object) {
    if (!object) return CleanExceptionMessage(ClassDisplayName(nullptr));
    std::string text;
    try {
        std::rethrow_exception(object);
    } catch (const std::exception& exception) {
        try {
            text = exception.what();
        } catch (...) {
            text = ClassDisplayName(ExceptionType(object));
        }
    } catch (...) {
        text = ClassDisplayName(ExceptionType(object));
    }
    return CleanExceptionMessage(text);
}

std::string CleanExceptionMessage(const std::string& text) {
    std::string clean;
    clean.reserve(text.size() + 1);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 || c == '\r' || c == '\n') clean += c;
    }
    size_t first = 0, last = clean.size();
    while (first < last && clean[first] == ' ') ++first;
    while (last > first && clean[last - 1] == ' ') --last;
    clean = clean.substr(first, last - first);
    if (clean.empty()) clean = "Unknown";
    while (!clean.empty() && (clean.back() == '.' || clean.back() == '!')) clean.pop_back();
    clean += '.';
    return clean;
}

bool IsValidObject(const void* object) {
    IExceptionPlatform* platform = ExceptionPlatform();
    if (!platform || !object) return false;
    // Itanium layout: the object starts with its vtable pointer; the word before the vtable's
    // first slot points at the type information, whose second word points at the mangled name.
    const void* vtable = nullptr;
    if (!platform->ReadMemory(object, &vtable, sizeof vtable) || !vtable) return false;
    const void* typeInfo = nullptr;
    const auto* slots = static_cast<const void* const*>(vtable);
    if (!platform->ReadMemory(slots - 1, &typeInfo, sizeof typeInfo) || !typeInfo) return false;
    if (!platform->InLoadedImage(typeInfo)) return false;
    const char* name = nullptr;
    if (!platform->ReadMemory(static_cast<const char*>(typeInfo) + sizeof(void*), &name,
                              sizeof name) ||
        !name)
        return false;
    // Read character by character: the name may end just before an unreadable page.
    int length = 0;
    for (int i = 0; i < 256; ++i) {
        char c = 0;
        if (!platform->ReadMemory(name + i, &c, 1)) return false;
        if (c == 0) return length > 0;
        if (i == 0 && c == '*') continue;
        if (!IdentifierCharacter(c)) return false;
        ++length;
    }
    return false;
}

} // namespace qv
