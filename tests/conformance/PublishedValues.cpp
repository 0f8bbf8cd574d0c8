/*
 * Support routines for conformance tables. They parse and print the braced hex text of a GUID, and
 * read an engine object's dynamic class name from its runtime type information. They also list the
 * functions a 64-bit ELF shared library exports by walking its section headers and dynamic symbol
 * tables. Only the standard library, the C++ ABI demangler and <elf.h> types are used.
 */
#include "PublishedValues.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <typeinfo>
#include <vector>

namespace conformance {

namespace {

// Digit value for either letter case. -1 marks any other character, which ReadHex turns into
// failure.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits from text[at...]; false on a non-digit.
bool ReadHex(const char* text, std::size_t at, int digits, uint64_t* value)
{
    // Four bits per digit, most significant first, so "0A1F" becomes 0x0A1F. *value is only
    // written on success.
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(text[at + i]);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

} // namespace

bool ParseId(const char* text, GUID* out)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters.
    if (!text || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-')
        return false;
    uint64_t d1, d2, d3, d4a, d4b;
    // The 38-character and separator checks above keep every read within the string. A failed read
    // returns before *out is written, so the caller's value survives.
    if (!ReadHex(text, 1, 8, &d1) || !ReadHex(text, 10, 4, &d2) || !ReadHex(text, 15, 4, &d3) ||
        !ReadHex(text, 20, 4, &d4a) || !ReadHex(text, 25, 12, &d4b))
        return false;
    GUID id;
    id.Data1 = static_cast<uint32_t>(d1);
    id.Data2 = static_cast<uint16_t>(d2);
    id.Data3 = static_cast<uint16_t>(d3);
    // The last two groups are bytes in text order.
    id.Data4[0] = static_cast<uint8_t>(d4a >> 8);
    // Shifts of 40 down to 0 take the 12-digit group one byte at a time from the left:
    // "0011223344FF" fills Data4[2..7] with 00, 11, 22, 33, 44, FF.
    id.Data4[1] = static_cast<uint8_t>(d4a);
    for (int i = 0; i < 6; ++i)
        id.Data4[2 + i] = static_cast<uint8_t>(d4b >> (8 * (5 - i)));
    *out = id;
    return true;
}

GUID Id(const char* text)
{
    // Zero-initialised, because ParseId leaves the id untouched on malformed text.
    GUID id{};
    ParseId(text, &id);
    return id;
}

std::string IdText(const GUID& id)
{
    // 38 characters plus the terminator fit in 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2, id.Data3,
                  id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return text;
}

std::string ClassName(VEL::IVELInterface* object)
{
    if (!object)
        return "(null)";
    // typeid of the dereferenced polymorphic object yields the dynamic type, not IVELInterface.
    const char* mangled = typeid(*object).name();
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which the unique_ptr releases with free. A nonzero
    // status falls back to the mangled name.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

std::set<std::string> ExportedFunctions(const std::string& path)
{
    std::set<std::string> names;
    // An unreadable file leaves the image empty. The size check below then fails and the result is
    // an empty set.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Checks offset first, then compares size with the remainder. This never forms offset + size,
    // which could overflow for hostile header values.
    const auto within = [&](uint64_t offset, uint64_t size) {
        return offset <= image.size() && size <= image.size() - offset;
    };
    if (!within(0, sizeof(Elf64_Ehdr)))
        return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    // Accepts only 64-bit ELF with the expected section header size, and with the whole section
    // table inside the file. e_shnum is widened before the multiply.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || !within(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)))
        return names;
    const auto section = [&](std::size_t index) {
        Elf64_Shdr s;
        // memcpy into a local instead of casting the buffer avoids misaligned reads.
        std::memcpy(&s, image.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        // sh_link of a dynamic symbol table names its string table. It is bounds-checked before
        // section() reads it.
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= header.e_shnum || !within(symbols.sh_offset, symbols.sh_size))
            continue;
        const Elf64_Shdr strings = section(symbols.sh_link);
        if (!within(strings.sh_offset, strings.sh_size))
            continue;
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + symbols.sh_offset + at, sizeof symbol);
            const unsigned type = ELF64_ST_TYPE(symbol.st_info), binding = ELF64_ST_BIND(symbol.st_info);
            // Keeps defined functions (plain or indirect) with global or weak binding and default
            // visibility, whose name offset lies inside the string table.
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                symbol.st_shndx == SHN_UNDEF || ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT ||
                symbol.st_name >= strings.sh_size)
                continue;
            const char* name = image.data() + strings.sh_offset + symbol.st_name;
            // strnlen stops at the end of the string table when a name lacks its terminator.
            names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    return names;
}

} // namespace conformance
