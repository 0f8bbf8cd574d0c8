// PublishedValues.h - what the conformance tables need to hold our binaries against values
// written out as literals: ids parsed from their registry text, the vtable slot of an interface
// operation, the concrete class behind an engine object, and a library's exported functions.
#pragma once

#include "VEL.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace conformance {

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex digits in either case).
// False, with *out untouched, for anything else.
bool ParseId(const char* text, GUID* out);

// The registry text of an id, upper case with braces, for failure messages.
std::string IdText(const GUID& id);

inline bool SameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The id a literal stands for; a malformed literal yields the all-zero id (which no table uses),
// so the comparison that follows fails and names the literal.
GUID Id(const char* text);

// The demangled name of an engine object's concrete class ("VEL::CStdFileStream"), read from its
// vtable's type information, so a host can tell which class an id made without calling it.
std::string ClassName(VEL::IVELInterface* object);

// The exported, defined function symbols of a shared library file (global or weak, default
// visibility), read from its dynamic symbol table: exactly what dlsym can reach.
std::set<std::string> ExportedFunctions(const std::string& path);

// Under the Itanium C++ ABI a pointer to a virtual member function holds 1 + the byte offset of
// the function's slot in the vtable (and an adjustment of 0 for a primary base). SlotOf turns
// that into a slot index; a non-virtual member gives SIZE_MAX.
template <class C, class F>
std::size_t SlotOf(F C::*member)
{
    static_assert(sizeof member == 2 * sizeof(std::uintptr_t), "Itanium member function pointer");
    std::uintptr_t representation[2];
    std::memcpy(representation, &member, sizeof representation);
    if ((representation[0] & 1u) == 0 || representation[1] != 0)
        return SIZE_MAX;
    return (representation[0] - 1) / sizeof(void*);
}

// One virtual operation added after everything `I` declares: its slot is the number of slots the
// interface has, so an operation appended to an interface shows up as a wrong count.
template <class I>
struct SlotEnd : I {
    virtual void SlotEndMarker() {}
};
template <class I>
std::size_t SlotCount()
{
    return SlotOf(&SlotEnd<I>::SlotEndMarker);
}

// The function type of a pointer to member function: int32_t() for &IVELInterface::AddRef.
template <class T>
struct FunctionOf;
template <class C, class F>
struct FunctionOf<F C::*> {
    using type = F;
};

} // namespace conformance
