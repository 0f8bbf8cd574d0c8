// wave_parser_fuzz: ParseWave over arbitrary bytes. The byte source refuses any read outside the
// input (so a reader that asked for one would be caught by the check below), and whatever layout
// comes back must lie inside the input and be self-consistent.
#include "wave_format.h"

#include <cstdlib>
#include <cstring>

namespace {

class Bytes final : public plat::dshow::WaveByteSource {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<int64_t>(size)) {}
    bool Read(int64_t position, uint32_t length, uint8_t* buffer) override
    {
        if (position < 0 || position > m_size || int64_t(length) > m_size - position)
            std::abort(); // the parser checks its ranges before reading
        std::memcpy(buffer, m_data + position, length);
        return true;
    }

private:
    const uint8_t* m_data;
    int64_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes source(data, size);
    plat::dshow::WaveLayout layout;
    if (!plat::dshow::ParseWave(source, static_cast<int64_t>(size), &layout))
        return 0;
    const WAVEFORMATEX& f = layout.format;
    if (f.nBlockAlign == 0 || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 ||
        f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign)
        std::abort();
    if (layout.dataOffset < 12 || layout.dataBytes < 0 || layout.dataBytes % f.nBlockAlign != 0 ||
        layout.dataOffset + layout.dataBytes > static_cast<int64_t>(size))
        std::abort();
    return 0;
}
