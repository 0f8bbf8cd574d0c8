// video_format_seeds <dir>: each source format at odd and even sizes, bottom-up and top-down,
// palettes of 16 and 256 entries, a palette count above 256, and blocks cut short.
#include "SeedCorpus.h"

#include <cstring>
#include <string>

namespace {

// Selector bytes, then an 88-byte VIDEOINFOHEADER (BITMAPINFOHEADER at offset 48) and a palette.
std::vector<uint8_t> Seed(uint8_t subtype, uint8_t texture, int32_t width, int32_t height, uint16_t bits,
                          uint32_t clrUsed, uint32_t paletteEntries)
{
    // Block offsets: 48 holds biSize 40, 52 the width, 56 the height (negative for top-down), 60
    // the plane count 1, 62 the bit count and 80 biClrUsed.
    std::vector<uint8_t> out{subtype, texture};
    std::vector<uint8_t> block(88 + paletteEntries * 4);
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            block[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(48, 40, 4);
    put(52, static_cast<uint32_t>(width), 4);
    put(56, static_cast<uint32_t>(height), 4);
    put(60, 1, 2);
    put(62, bits, 2);
    put(80, clrUsed, 4);
    for (uint32_t i = 0; i < paletteEntries; ++i)
        put(88 + i * 4, i * 0x010203u, 4);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    fixtures::Seeds seeds;
    // The fuzzer reads a texture byte of 0 as the 32-bit texture format and 1 as the 16-bit one.
    for (uint8_t texture : {uint8_t{0}, uint8_t{1}}) {
        const std::string t = texture ? "_16" : "_32";
        seeds.emplace_back("rgb32_5x3" + t, Seed(0, texture, 5, 3, 32, 0, 0));
        seeds.emplace_back("rgb24_3x2" + t, Seed(1, texture, 3, 2, 24, 0, 0));
        seeds.emplace_back("rgb24_topdown" + t, Seed(1, texture, 7, -4, 24, 0, 0));
        seeds.emplace_back("rgb8_16" + t, Seed(2, texture, 5, 5, 8, 16, 16));
        seeds.emplace_back("rgb8_256" + t, Seed(2, texture, 9, 2, 8, 0, 256));
    }
    // biClrUsed of 300 goes past the 256 entries present.
    seeds.emplace_back("rgb8_many", Seed(2, 0, 4, 4, 8, 300, 256));
    auto cut = Seed(2, 0, 4, 4, 8, 16, 16);
    // Cutting 5 bytes leaves 59 palette bytes: 14 whole entries and 3 bytes of the 15th.
    cut.resize(cut.size() - 5);
    seeds.emplace_back("rgb8_cut_palette", cut);
    auto shortHeader = Seed(0, 0, 4, 4, 32, 0, 0);
    // Sixty bytes keep 58 of the block, which ends halfway through the height field.
    shortHeader.resize(60);
    seeds.emplace_back("short_header", shortHeader);
    // Selector 3 is the fourth subtype in the fuzzer's table, PCM.
    seeds.emplace_back("other_subtype", Seed(3, 0, 4, 4, 16, 0, 0));
    return fixtures::WriteSeedCorpus(argc, argv, ".bin", seeds);
}
