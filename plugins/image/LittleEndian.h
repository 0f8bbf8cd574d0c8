// LittleEndian.h - field reads for the header probes.
#pragma once

#include <cstdint>

namespace VEL::image {

inline uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t LE32(const uint8_t* p) { return LE16(p) | LE16(p + 2) << 16; }

} // namespace VEL::image
