// golden_bmp_seeds <dir>: golden-picture files: 24- and 32-bit, bottom-up and top-down, bit
// fields, a longer info header, odd widths (row padding), and a few the reader must refuse.
#include "BmpWriter.h"
#include "SeedCorpus.h"

int main(int argc, char** argv)
{
    auto make = [](int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t infoSize) {
        fixtures::BmpSpec spec;
        spec.width = width;
        spec.height = height;
        spec.bitCount = bits;
        spec.compression = compression;
        spec.infoHeaderSize = infoSize;
        if (compression == 3)
            spec.palette = {0xFF0000, 0x00FF00, 0x0000FF};
        if (bits <= 8)
            spec.palette = {0x000000, 0xFFFFFF};
        spec.pixel = [bits](int32_t x, int32_t y) { return bits <= 8 ? uint32_t((x + y) & 1) : uint32_t(x * 0x10305 + y * 0x70100); };
        return fixtures::MakeBmp(spec);
    };
    fixtures::Seeds seeds = {
        {"rgb24", make(7, 5, 24, 0, 40)},
        {"rgb32_top_down", make(6, -4, 32, 0, 40)},
        {"bitfields32", make(5, 3, 32, 3, 40)},
        {"rgb24_v5_header", make(3, 3, 24, 0, 124)},
        {"paletted8_refused", make(4, 4, 8, 0, 40)},
        {"rle_refused", make(4, 4, 24, 1, 40)},
    };
    std::vector<uint8_t> cut = make(9, 9, 24, 0, 40);
    cut.resize(cut.size() / 2);
    seeds.emplace_back("cut_short", cut);
    return fixtures::WriteSeedCorpus(argc, argv, ".bmp", seeds);
}
