// wave_format.h - the RIFF/WAVE header reader behind the WAVE parser, kept free of the graph so
// its fuzz target can drive it alone.
//
// Hostile input: every chunk size is checked against the stream length in 64-bit arithmetic, at
// most kMaxChunks chunks are walked, only PCM (or extensible PCM) with 1-8 channels of 8, 16, 24
// or 32 bits at 1 Hz-768 kHz is taken, the block alignment is computed rather than trusted, and
// the data is cut to the stream and to whole blocks. The reader never reads outside the stream.
#pragma once

#include "dsound.h"

#include <cstdint>

namespace plat::dshow {

class WaveByteSource {
public:
    // Reads `length` bytes at `position` into `buffer`; false on any failure or short read.
    virtual bool Read(int64_t position, uint32_t length, uint8_t* buffer) = 0;

protected:
    ~WaveByteSource() = default;
};

struct WaveLayout {
    WAVEFORMATEX format{};  // PCM; nBlockAlign and nAvgBytesPerSec computed
    int64_t dataOffset = 0; // first byte of the samples
    int64_t dataBytes = 0;  // whole blocks only, within the stream
};

inline constexpr int kMaxWaveChunks = 4096;

// Reads the header of a stream of `length` bytes. False when it is not a WAVE file this platform
// plays (the layout is then unspecified).
bool ParseWave(WaveByteSource& source, int64_t length, WaveLayout* layout);

} // namespace plat::dshow
