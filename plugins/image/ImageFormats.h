// ImageFormats.h - the file formats of the image plug-in, one file each (format_*.cpp), behind
// two calls: a probe that reads only the header from the stream's current position, and a
// decode that reads the file from where the probe started and hands its rows to a PixelSink.
// The decoding itself is done by Debian's decoding libraries (libspng, libjpeg-turbo, libwebp,
// libavcodec); these files only bind them to our streams and destinations.
#pragma once

#include "IDataStream.h"
#include "PixelSink.h"

#include <cstdint>
#include <vector>

namespace VEL::image {

// Largest image accepted: what a 16384 x 16384 image needs, in any shape.
constexpr uint64_t kMaxPixels = uint64_t(16384) * 16384;
constexpr uint32_t kMaxDimension = 1u << 24; // no decoder library takes more per side

enum class Format { None, Png, Jpeg, WebP, Bmp, Tga, Gif };

struct Header {
    Format format = Format::None;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitCount = 0; // bits per pixel of the source
};

// True when the size is one the plug-in decodes (non-empty, within the caps above).
inline bool AcceptableSize(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
           width * height <= kMaxPixels;
}

// Reading from a stream the plug-in does not own: from `start`, everything up to the end.
struct StreamSpan {
    IDataStream* stream;
    uint32_t start; // stream position of the file's first byte
};

// Reads up to `count` bytes at the stream's position; returns how many arrived.
uint32_t ReadBytes(IDataStream* stream, void* destination, uint32_t count);
// Up to `count` bytes from the span's start (fewer when the stream ends).
std::vector<uint8_t> ReadPrefix(const StreamSpan& span, uint32_t count);
// The whole file from the span's start.
std::vector<uint8_t> ReadAll(const StreamSpan& span);

// Probes: true and the header when the bytes at the span's start are this format. Each reads
// only what it needs of the header.
bool ProbePng(const StreamSpan& span, Header& header);
bool ProbeJpeg(const StreamSpan& span, Header& header);
bool ProbeWebP(const StreamSpan& span, Header& header);
bool ProbeBmp(const StreamSpan& span, Header& header);
bool ProbeGif(const StreamSpan& span, Header& header);
bool ProbeTga(const StreamSpan& span, Header& header);

// Decodes: write every row of the sink (rows the file cannot supply come out transparent black).
void DecodePng(const StreamSpan& span, const PixelSink& sink);
void DecodeJpeg(const StreamSpan& span, const PixelSink& sink);
void DecodeWebP(const StreamSpan& span, const PixelSink& sink);
// 64-bit BMP (fixed-point linear light), which libavcodec does not read.
void DecodeBmp64(const StreamSpan& span, const PixelSink& sink);
// BMP, TGA and GIF (first frame) through libavcodec.
void DecodeWithLibav(const StreamSpan& span, Format format, const PixelSink& sink);

} // namespace VEL::image
