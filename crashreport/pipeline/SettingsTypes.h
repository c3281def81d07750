// Basic types shared by the settings store and its interfaces: module handles, the calling
// convention and identity of the reference-counted interfaces, and a reference holder for them.
// The interfaces are laid out like COM interfaces (QueryInterface, AddRef, Release, then the
// interface's own slots, stdcall on 32-bit Windows), so that every module of a process that
// carries the crash reporter can use the objects of another.
#pragma once

#include <cstdint>
#include <utility>

#if defined(_WIN32) && defined(__i386__)
#define QV_STDCALL __attribute__((stdcall))
#else
#define QV_STDCALL
#endif

namespace qv {

// A module's base address, as Win32 hands it out as HMODULE/HINSTANCE.
using TModuleHandle = void*;

// Binary layout of a Win32 GUID.
struct TBvGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

inline bool operator==(const TBvGuid& a, const TBvGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

// {00000000-0000-0000-C000-000000000046}, the identity every COM object answers to.
inline constexpr TBvGuid kIidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// HRESULT values QueryInterface returns.
inline constexpr int32_t kBvOk = 0;
inline constexpr int32_t kBvNoInterface = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t kBvPointer = static_cast<int32_t>(0x80004003u);

// The three reference-counting slots of every interface. No virtual destructor: it would add a
// slot that COM callers do not expect; objects delete themselves in Release.
struct IBvUnknown {
    virtual int32_t QV_STDCALL QueryInterface(const TBvGuid& iid, void** object) = 0;
    virtual uint32_t QV_STDCALL AddRef() = 0;
    virtual uint32_t QV_STDCALL Release() = 0;
};

// Holds one reference to an interface and releases it when it goes. Adopt() takes over a
// reference the caller already owns (what every interface getter returns).
template <class T> class TBvRef {
public:
    TBvRef() = default;
    TBvRef(T* object) : object_(object) { // takes a new reference
        if (object_) object_->AddRef();
    }
    TBvRef(const TBvRef& other) : TBvRef(other.object_) {}
    TBvRef(TBvRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~TBvRef() { Reset(); }
    TBvRef& operator=(TBvRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    static TBvRef Adopt(T* object) {
        TBvRef ref;
        ref.object_ = object;
        return ref;
    }
    void Reset() {
        if (object_) std::exchange(object_, nullptr)->Release();
    }
    // Hands the reference to the caller (for getters that return an owned reference).
    T* Detach() { return std::exchange(object_, nullptr); }
    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

} // namespace qv
