// ImageDecoder.h - CImageGraphicsPlugin, the decoder the image plug-in library hands out:
// PNG, JPEG, WebP, GIF (first frame), BMP (every variant) and TGA behind IGraphicsPlugin, with
// the BMP plug-in decoder's contract (counted stream reference kept from Open to Close, state
// checked first, unknown formats write nothing). One thread at a time.
#pragma once

#include "IGraphicsPlugin.h"
#include "ImageFormats.h"
#include "VELObject.h"

namespace VEL {

class CImageGraphicsPlugin final : public TVELObject<IGraphicsPlugin> {
public:
    int32_t GetWidth() override;    // 0 when not open
    int32_t GetHeight() override;   // 0 when not open
    int32_t GetBitCount() override; // bits per pixel of the source; 0 when not open
    // Reads only the header at the stream's current position: the format is recognised by its
    // signature (TGA, which has none, by a consistent header) and its size must be within
    // 16384 x 16384 pixels' worth. Keeps a reference to the stream, also when it fails.
    bool Open(IDataStream* stream) override;
    // Writes exactly GetWidth() x GetHeight() pixels in format 0 or 2, reading the file from
    // where Open found it; pixels a damaged file cannot supply are transparent black. May be
    // repeated. Other formats, or a null destination, write nothing.
    void Decode(void* destination, int32_t pitch, uint32_t format) override;
    // Rewinds the stream to 0 and drops it.
    void Close() override;
    ~CImageGraphicsPlugin() override;

private:
    bool open_ = false;
    IDataStream* stream_ = nullptr; // counted reference; kept after a failed Open
    uint32_t start_ = 0;            // stream position of the file's first byte
    image::Header header_;
};

} // namespace VEL
