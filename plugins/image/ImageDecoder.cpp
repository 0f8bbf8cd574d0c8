/*
 * Open records where the file starts in the stream and lets the format probes fill the header;
 * Decode returns to that position and sends the file to the decoder that the header's format
 * selects, writing through a PixelSink sized from the header. The getters report the header only
 * while open. Close and the destructor share the job of releasing the stream: Close drops it when
 * open, and the destructor then drops any reference a failed Open left behind.
 */
#include "ImageDecoder.h"

namespace VEL {

int32_t CImageGraphicsPlugin::GetWidth() { return open_ ? int32_t(header_.width) : 0; }

int32_t CImageGraphicsPlugin::GetHeight() { return open_ ? int32_t(header_.height) : 0; }

int32_t CImageGraphicsPlugin::GetBitCount() { return open_ ? int32_t(header_.bitCount) : 0; }

bool CImageGraphicsPlugin::Open(IDataStream* stream)
{
    if (open_ || !stream)
        return false;
    // The reference is taken before probing, so it is held even when every probe fails.
    ReplaceReference(stream_, stream);
    start_ = stream_->GetPosition();
    header_ = {};
    const image::StreamSpan span{stream_, start_};
    // Signatures first; TGA, recognised by its header's consistency alone, last.
    open_ = image::ProbePng(span, header_) || image::ProbeJpeg(span, header_) || image::ProbeWebP(span, header_) ||
            image::ProbeGif(span, header_) || image::ProbeBmp(span, header_) || image::ProbeTga(span, header_);
    // A probe that rejected the file may have left fields written, so they are cleared.
    if (!open_)
        header_ = {};
    return open_;
}

void CImageGraphicsPlugin::Decode(void* destination, int32_t pitch, uint32_t format)
{
    if (!open_ || !destination || (format != PIXEL_FORMAT_A8R8G8B8 && format != PIXEL_FORMAT_A4R4G4B4))
        return;
    const image::StreamSpan span{stream_, start_};
    const image::PixelSink sink(destination, pitch, format, header_.width, header_.height);
    switch (header_.format) {
    case image::Format::Png: image::DecodePng(span, sink); break;
    case image::Format::Jpeg: image::DecodeJpeg(span, sink); break;
    case image::Format::WebP: image::DecodeWebP(span, sink); break;
    case image::Format::Bmp:
        // Only the 64-bit variant needs its own decoder; every other BMP bit count goes to
        // libavcodec.
        if (header_.bitCount == 64)
            image::DecodeBmp64(span, sink);
        else
            image::DecodeWithLibav(span, header_.format, sink);
        break;
    case image::Format::Tga:
    case image::Format::Gif: image::DecodeWithLibav(span, header_.format, sink); break;
    case image::Format::None: break;
    }
}

void CImageGraphicsPlugin::Close()
{
    if (!open_)
        return;
    // This rewinds to position 0, not to start_.
    stream_->Seek(0, 0);
    DropReference(stream_);
    open_ = false;
    header_ = {};
}

CImageGraphicsPlugin::~CImageGraphicsPlugin()
{
    Close();
    DropReference(stream_); // kept from a failed Open
}

} // namespace VEL
