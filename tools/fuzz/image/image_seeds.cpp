// image_seeds <dir>: the image fuzz seed corpus: small PNG (every colour type, interlaced),
// JPEG (baseline, progressive, grey), WebP (lossy, lossless), GIF, BMP and TGA files, encoded
// from a test pattern by the decoding libraries' own encoders or written by hand.
#include "BmpWriter.h"
#include "SeedCorpus.h"

#include <spng.h>
#include <webp/encode.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Neither dimension is a multiple of 2, 4 or 8, so rows at sub-byte depths end in padding bits: at
// depth 1 a 13-pixel row is (13 + 7) / 8 = 2 bytes with 3 unused bits.
constexpr int kWidth = 13, kHeight = 7;

// Builds interleaved pixels, row by row from the top, `channels` bytes per pixel, 91 * channels
// bytes in all. Values wrap modulo 256: x = 12, y = 6, c = 2 gives 228 + 186 + 140 = 554, stored
// as 42.
std::vector<uint8_t> Pattern(int channels)
{
    std::vector<uint8_t> p;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < channels; ++c)
                p.push_back(uint8_t(x * 19 + y * 31 + c * 70));
    return p;
}

std::vector<uint8_t> Png(uint8_t colorType, uint8_t bitDepth, uint8_t interlace)
{
    // Indexed by PNG colour type: 0 grey, 2 truecolour, 3 indexed, 4 grey with alpha, 6 truecolour
    // with alpha. Slots 1 and 5 are not colour types and hold 0.
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // The encoder writes into its own memory, which spng_get_png_buffer hands back after the
    // encode.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // Compression and filter method must be 0; interlace 1 selects Adam7.
    spng_ihdr ihdr{uint32_t(kWidth), uint32_t(kHeight), bitDepth, colorType, 0, 0, interlace};
    spng_set_ihdr(ctx, &ihdr);
    // Indexed images need a PLTE chunk set before encoding. With 16 entries every stored index
    // must stay below 16.
    if (colorType == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        plte.n_entries = 16;
        for (uint32_t i = 0; i < 16; ++i)
            plte.entries[i] = {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7), 0};
        spng_set_plte(ctx, &plte);
        // tRNS gives palette entry 0 full transparency and entry 1 half; entries past the two
        // listed stay opaque.
        spng_trns trns{};
        trns.n_type3_entries = 2;
        trns.type3_alpha[0] = 0;
        trns.type3_alpha[1] = 128;
        spng_set_trns(ctx, &trns);
    }
    // Raw rows at the depth: a pattern of bytes is a valid image of any depth (indices kept
    // below 16 for the palette).
    const size_t rowBytes = (size_t(kWidth) * kChannels[colorType] * bitDepth + 7) / 8;
    // spng takes unfiltered rows with no filter-type byte. For 16-bit RGB a row is (13 * 3 * 16 +
    // 7) / 8 = 78 bytes, 546 in all.
    std::vector<uint8_t> raw(rowBytes * kHeight);
    // At depth 8 each byte is one index, so it is masked to 4 bits (i = 3 gives 21 & 0x0F = 5). At
    // depth 4 each nibble is already an index below 16.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(colorType == SPNG_COLOR_TYPE_INDEXED ? (i * 7) & (bitDepth == 8 ? 0x0F : 0xFF) : i * 37);
    std::vector<uint8_t> out;
    // A failed encode returns an empty vector.
    if (spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t size = 0;
        int error = 0;
        // The buffer passes to the caller and is released here with std::free.
        auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
        if (buffer) {
            out.assign(buffer, buffer + size);
            std::free(buffer);
        }
    }
    spng_ctx_free(ctx);
    return out;
}

std::vector<uint8_t> Jpeg(bool grey, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output itself and fills buffer and size once compression
    // finishes.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set before this call.
    jpeg_set_defaults(&cinfo);
    // TRUE restricts the quantisation tables to baseline-compatible values.
    jpeg_set_quality(&cinfo, 80, TRUE);
    // Progression must be chosen after the defaults and before jpeg_start_compress.
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<uint8_t> pixels = Pattern(grey ? 1 : 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Each scanline starts at next_scanline * 13 * components bytes: row 2 of RGB starts at
        // byte 78.
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + cinfo.next_scanline * kWidth * cinfo.input_components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> WebP(bool lossless)
{
    // Four channels, so the alpha varies and the lossy encoder writes an alpha plane too. The
    // stride is 13 * 4 = 52 bytes.
    const std::vector<uint8_t> rgba = Pattern(4);
    uint8_t* output = nullptr;
    const size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, &output)
                                 : WebPEncodeRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, 75, &output);
    std::vector<uint8_t> out(output, output + size);
    WebPFree(output);
    return out;
}

// A 2 x 2 GIF: global palette of two colours, transparency on index 1, one LZW-coded image.
std::vector<uint8_t> Gif()
{
    return {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0,
            0xFF, 0, 0, 0, 0, 0xFF,                         // palette: red, blue
            0x21, 0xF9, 4, 1, 0, 0, 1, 0,                   // graphic control: transparent index 1
            0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0,                // image descriptor
            2, 3, 0x44, 0x34, 0x05, 0,                      // LZW minimum size 2, data: 0 1 1 0
            0x3B};
}

// Hand-written 18-byte TGA header with no ID field and no colour map. Offset 2 is the image type
// (2 true-colour, 3 grey, 10 run-length true-colour), 12 and 14 the low bytes of width and height,
// and 16 the depth. Offset 17 holds the descriptor: bit 5 puts the origin at the top, and the low
// bits count 8 alpha bits for 32-bit pixels.
std::vector<uint8_t> Tga(uint8_t imageType, uint8_t depth, bool topDown)
{
    std::vector<uint8_t> file(18, 0);
    file[2] = imageType;
    file[12] = kWidth, file[14] = kHeight, file[16] = depth, file[17] = uint8_t((topDown ? 0x20 : 0) | (depth == 32 ? 8 : 0));
    const int bytes = depth / 8;
    const std::vector<uint8_t> pixels = Pattern(bytes);
    // A raw packet header has its high bit clear and holds count - 1, so 12 covers all 13 pixels
    // of a row.
    if (imageType == 10) // run-length: one raw packet per row
        for (int y = 0; y < kHeight; ++y) {
            file.push_back(uint8_t(kWidth - 1));
            // Row y occupies pattern bytes y * 13 * bytes onward: at 24 bits, row 1 is bytes 39 to
            // 77.
            file.insert(file.end(), pixels.begin() + y * kWidth * bytes, pixels.begin() + (y + 1) * kWidth * bytes);
        }
    else
        file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

std::vector<uint8_t> Bmp(uint16_t bits, uint32_t compression, uint32_t header)
{
    fixtures::BmpSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.bitCount = bits;
    spec.compression = compression;
    spec.infoHeaderSize = header;
    // Depths of 8 bits or fewer get the full 2^bits palette, with colours i * 0x3F1D07 cut to 24
    // bits (i = 2 gives 0x7E3A0E). Deeper images get none.
    if (bits <= 8)
        for (uint32_t i = 0; i < (1u << bits); ++i)
            spec.palette.push_back(i * 0x3F1D07u & 0xFFFFFF);
    // A hashed value for each pixel, passed to MakeBmp through the spec.
    spec.pixel = [](int32_t x, int32_t y) { return uint32_t(x * 0x9E3779B1u ^ y * 0x85EBCA77u); };
    return fixtures::MakeBmp(spec);
}

} // namespace

int main(int argc, char** argv)
{
    fixtures::Seeds seeds;
    seeds.emplace_back("png_grey1", Png(SPNG_COLOR_TYPE_GRAYSCALE, 1, 0));
    seeds.emplace_back("png_grey16", Png(SPNG_COLOR_TYPE_GRAYSCALE, 16, 0));
    seeds.emplace_back("png_rgb8", Png(SPNG_COLOR_TYPE_TRUECOLOR, 8, 0));
    seeds.emplace_back("png_rgb16_interlaced", Png(SPNG_COLOR_TYPE_TRUECOLOR, 16, 1));
    seeds.emplace_back("png_palette4", Png(SPNG_COLOR_TYPE_INDEXED, 4, 0));
    seeds.emplace_back("png_palette8_interlaced", Png(SPNG_COLOR_TYPE_INDEXED, 8, 1));
    seeds.emplace_back("png_grey_alpha8", Png(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 0));
    seeds.emplace_back("png_rgba8", Png(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 0));
    seeds.emplace_back("jpeg_baseline", Jpeg(false, false));
    seeds.emplace_back("jpeg_progressive", Jpeg(false, true));
    seeds.emplace_back("jpeg_grey", Jpeg(true, false));
    seeds.emplace_back("webp_lossy", WebP(false));
    seeds.emplace_back("webp_lossless", WebP(true));
    seeds.emplace_back("gif", Gif());
    seeds.emplace_back("tga_24", Tga(2, 24, false));
    seeds.emplace_back("tga_32_topdown", Tga(2, 32, true));
    seeds.emplace_back("tga_24_rle", Tga(10, 24, false));
    seeds.emplace_back("tga_grey", Tga(3, 8, false));
    // Compression 1 and 2 are BMP RLE8 and RLE4, and 3 is bit fields. Header sizes 40, 124 and 12
    // are the Windows info header, the version 5 header and the OS/2 core header.
    seeds.emplace_back("bmp_8", Bmp(8, 0, 40));
    seeds.emplace_back("bmp_8_rle", Bmp(8, 1, 40));
    seeds.emplace_back("bmp_4_rle", Bmp(4, 2, 124));
    seeds.emplace_back("bmp_16", Bmp(16, 0, 40));
    seeds.emplace_back("bmp_32_bitfields", Bmp(32, 3, 124));
    seeds.emplace_back("bmp_24_os2", Bmp(24, 0, 12));
    return fixtures::WriteSeedCorpus(argc, argv, "", seeds);
}
