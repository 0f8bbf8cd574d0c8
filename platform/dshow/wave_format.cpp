// wave_format.cpp - ParseWave.
#include "wave_format.h"

#include <cstring>

namespace plat::dshow {

namespace {

// Builds the value byte by byte, so the result does not depend on host byte order. The top byte is
// widened before shifting so that bit 31 is set in unsigned arithmetic.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagExtensible = 0xFFFE;

// chunk holds the first size bytes of the fmt chunk, at most 40. Channels sit at offset 2, rate at
// 4 and bits at 14.
bool ParseFormat(const uint8_t* chunk, uint32_t size, WAVEFORMATEX* format)
{
    if (size < 16)
        return false;
    uint16_t tag = Le16(chunk);
    const uint16_t channels = Le16(chunk + 2);
    const uint32_t rate = Le32(chunk + 4);
    const uint16_t bits = Le16(chunk + 14);
    // An extensible format needs all 40 bytes, because its sub-format starts at offset 24.
    if (tag == kTagExtensible) {
        // The sub-format's first two bytes are the real tag (the rest is the common GUID tail).
        if (size < 40)
            return false;
        tag = Le16(chunk + 24);
    }
    if (tag != kTagPcm)
        return false;
    if (channels < 1 || channels > 8 || rate < 1 || rate > 768000)
        return false;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = channels;
    format->nSamplesPerSec = rate;
    format->wBitsPerSample = bits;
    // Computed rather than read from the file. For example, 2 channels of 24 bits gives 6, and at
    // 48000 Hz the average is 288000 bytes per second.
    format->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format->nAvgBytesPerSec = rate * format->nBlockAlign;
    format->cbSize = 0;
    return true;
}

} // namespace

bool ParseWave(WaveByteSource& source, int64_t length, WaveLayout* layout)
{
    uint8_t header[12];
    if (length < 12 || !source.Read(0, 12, header))
        return false;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false, haveData = false;
    int64_t position = 12;
    // Stops after kMaxWaveChunks chunks, or when no complete 8-byte chunk header fits before
    // length.
    for (int chunks = 0; chunks < kMaxWaveChunks && position + 8 <= length; ++chunks) {
        uint8_t chunkHeader[8];
        if (!source.Read(position, 8, chunkHeader))
            return false;
        const uint32_t size = Le32(chunkHeader + 4);
        const int64_t body = position + 8;
        // Only the first fmt and first data chunks count. Later duplicates are stepped over like
        // unknown chunks.
        if (std::memcmp(chunkHeader, "fmt ", 4) == 0 && !haveFormat) {
            uint8_t chunk[40] = {};
            // A larger fmt chunk is read only up to 40 bytes. Its remainder is skipped when
            // position advances by the full size.
            const uint32_t wanted = size < sizeof(chunk) ? size : sizeof(chunk);
            if (body + wanted > length || !source.Read(body, wanted, chunk))
                return false;
            if (!ParseFormat(chunk, wanted, &layout->format))
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunkHeader, "data", 4) == 0 && !haveData) {
            layout->dataOffset = body;
            const int64_t available = length - body;
            // Clipped to the stream. A data chunk claiming 1000 bytes with 600 left in the stream
            // gives 600.
            layout->dataBytes = size < available ? size : available;
            haveData = true;
        }
        // Either chunk may come first. The walk ends as soon as both have been seen.
        if (haveFormat && haveData)
            break;
        // An odd size skips one pad byte. A 7-byte body means the next header starts 8 bytes after
        // body.
        position = body + size + (size & 1); // chunks are padded to even sizes
    }
    if (!haveFormat || !haveData)
        return false;
    // Cuts the data to whole blocks. With nBlockAlign 6, 601 bytes become 600. nBlockAlign is
    // never zero because ParseFormat requires at least one channel of at least 8 bits.
    layout->dataBytes -= layout->dataBytes % layout->format.nBlockAlign;
    return layout->dataBytes >= 0;
}

} // namespace plat::dshow
