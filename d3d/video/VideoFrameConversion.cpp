// VideoFrameConversion.cpp - the per-row converters. The loops are the one-pixel rule written
// plainly so the compiler vectorises them (this file is built at -O3); the vector body and its
// scalar tail give exactly the one-pixel result.
#include "VideoFrameConversion.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace VEL {

namespace {

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// A8R8G8B8 (or a palette entry's B, G, R, reserved bytes read as one value) to A4R4G4B4.
inline uint16_t To4444(uint32_t argb)
{
    return static_cast<uint16_t>(((argb >> 28) & 0xF) << 12 | ((argb >> 20) & 0xF) << 8 | ((argb >> 12) & 0xF) << 4 |
                                 ((argb >> 4) & 0xF));
}

inline uint32_t Opaque24(const uint8_t* bgr)
{
    return 0xFF000000u | uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0];
}

// Each row converter is built for AVX2 and for the baseline; the loader picks one per machine.
// Sanitizer builds keep the baseline only: their runtimes are not ready when the loader runs the
// clone resolvers.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VEL_ROW_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VEL_ROW_CLONES
#endif
#endif
#ifndef VEL_ROW_CLONES
#define VEL_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif

void Row32To32(const uint8_t* s, uint8_t* d, int32_t w) { std::memcpy(d, s, size_t(w) * 4); }

VEL_ROW_CLONES void Row32To16(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w)
{
    for (int32_t x = 0; x < w; ++x)
        Store16(d + x * 2, To4444(Load32(s + x * 4)));
}

VEL_ROW_CLONES void Row24To32(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w)
{
    for (int32_t x = 0; x < w; ++x)
        Store32(d + x * 4, Opaque24(s + x * 3));
}

void Row24To16Plain(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w)
{
    for (int32_t x = 0; x < w; ++x)
        Store16(d + x * 2, To4444(Opaque24(s + x * 3)));
}

#if defined(__x86_64__)
// The compiler makes poor work of 3-byte pixels, so this pair is written by hand: 16 pixels a
// step, each 128-bit lane gathering four B, G, R triples into 32-bit words with a byte shuffle,
// then the one-pixel rule on the words. Each load reads 16 bytes from a 12-byte group, so the
// loop stops while four bytes of the row remain beyond the step's last pixel; the plain loop
// does the tail.

// Eight pixels from 24 bytes: (r >> 4) << 8 | (g >> 4) << 4 | b >> 4 | 0xF000 in each 32-bit word.
__attribute__((target("avx2"))) inline __m256i Eight24To4444(const uint8_t* p)
{
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i v = _mm256_shuffle_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1),
        gather); // 0x00RRGGBB words
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(v, 12), _mm256_set1_epi32(0xF00));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0xF0));
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi32(0xF));
    return _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(0xF000), r), _mm256_or_si256(g, b));
}

__attribute__((target("avx2"))) void Row24To16Avx2(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w)
{
    int32_t x = 0;
    for (; x + 16 + 2 <= w; x += 16) {
        const __m256i packed = _mm256_packus_epi32(Eight24To4444(s + x * 3), Eight24To4444(s + x * 3 + 24));
        // packus interleaves the lanes' halves: pixels 0-3, 8-11, 4-7, 12-15 back into order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x * 2), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    Row24To16Plain(s + x * 3, d + x * 2, w - x);
}

void Row24To16(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    avx2 ? Row24To16Avx2(s, d, w) : Row24To16Plain(s, d, w);
}
#else
void Row24To16(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w) { Row24To16Plain(s, d, w); }
#endif

// The lookups take the palette already made opaque (and already narrowed for 16 bits).
void Row8To32(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w, const uint32_t* lut)
{
    for (int32_t x = 0; x < w; ++x)
        Store32(d + x * 4, lut[s[x]]);
}

void Row8To16(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w, const uint16_t* lut)
{
    for (int32_t x = 0; x < w; ++x)
        Store16(d + x * 2, lut[s[x]]);
}

} // namespace

uint64_t VideoSourceStride(int32_t sourceFormat, int32_t width)
{
    const uint64_t w = width > 0 ? uint64_t(width) : 0;
    switch (sourceFormat) {
    case kVideoFormat32:
        return w * 4;
    case kVideoFormat24:
        return (w * 3 + 3) & ~uint64_t{3};
    case kVideoFormat8:
        return (w + 3) & ~uint64_t{3};
    default:
        return 0;
    }
}

void ConvertVideoFrame(int32_t sourceFormat, int32_t textureFormat, const uint8_t* source, int32_t width,
                       int32_t height, bool bottomUp, const uint32_t* palette, uint8_t* bits, int32_t pitch)
{
    if (width <= 0 || height <= 0)
        return;
    const bool to32 = textureFormat == kVideoFormat32, to16 = textureFormat == kVideoFormat16;
    if (!to32 && !to16)
        return;
    uint32_t lut32[256];
    uint16_t lut16[256];
    if (sourceFormat == kVideoFormat8) {
        for (int i = 0; i < 256; ++i) {
            lut32[i] = 0xFF000000u | (palette[i] & 0x00FFFFFFu);
            lut16[i] = To4444(lut32[i]);
        }
    } else if (sourceFormat != kVideoFormat32 && sourceFormat != kVideoFormat24) {
        return;
    }
    const uint64_t stride = VideoSourceStride(sourceFormat, width);
    for (int32_t k = 0; k < height; ++k) {
        const uint8_t* s = source + stride * uint64_t(k);
        const int32_t row = bottomUp ? height - 1 - k : k;
        uint8_t* d = bits + int64_t{pitch} * row;
        switch (sourceFormat) {
        case kVideoFormat32:
            to32 ? Row32To32(s, d, width) : Row32To16(s, d, width);
            break;
        case kVideoFormat24:
            to32 ? Row24To32(s, d, width) : Row24To16(s, d, width);
            break;
        default:
            to32 ? Row8To32(s, d, width, lut32) : Row8To16(s, d, width, lut16);
            break;
        }
    }
}

} // namespace VEL
