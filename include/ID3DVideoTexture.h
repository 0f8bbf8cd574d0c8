// ID3DVideoTexture.h - a movie (AVI or MPEG-1, with its sound) played into a texture.
#pragma once

#include "ID3DTexture.h"
#include "IDataStream.h"

// A host filter built on the media base classes (dshow_base/filter.h); only its pointer is used
// here.
class CBaseFilter;

namespace VEL {

// Created by IVELD3D::CreateInterface(&IID_ID3DVideoTexture). Open builds the movie's graph over
// a data stream; each frame due is written into the texture GetTexture returns, which the host
// draws like any other. Times are milliseconds. COM must be initialised on the host's thread.
// Every call comes from the host's thread; Close must not overlap another call on the object.
class ID3DVideoTexture : public IVELInterface {
public:
    // The current frame texture, not referenced for the caller; null when closed. A format
    // change inside the movie replaces it: fetch it again each frame rather than keeping it.
    virtual ID3DTexture* GetTexture() = 0;
    // type: "avi", "mpg" or "mpeg" in any case; anything else fails. loopPosition is clamped to
    // the length. use16Bit (0 or 1) chooses an A4R4G4B4 texture over A8R8G8B8. transform, when
    // given, is inserted between the splitter's video output and the renderer. A movie without
    // sound, or without a sound device, still opens. False when already open or on any failure
    // (the texture is then closed). The graph is left stopped at 0.
    virtual bool Open(IDataStream* stream, const char* type, bool loop, uint32_t loopPosition, int32_t use16Bit,
                      CBaseFilter* transform) = 0;
    // Runs from the current position; nothing when ended (Stop first) or already playing.
    virtual void Play() = 0;
    // Stops the graph keeping the position; Play continues from it.
    virtual void Pause() = 0;
    // Stops and rewinds to 0 (also leaves the ended state).
    virtual void Stop() = 0;
    // Stops and releases the movie; nothing when closed.
    virtual void Close() = 0;
    virtual uint32_t GetLength() = 0;
    virtual uint32_t GetPosition() = 0;
    virtual void SetPosition(uint32_t position) = 0;
    // Volume 0..100 (100 full), pan -100 (left)..100 (right), frequency as a rate in percent.
    virtual int32_t GetVolume() = 0;
    virtual void SetVolume(int32_t volume) = 0;
    virtual int32_t GetPan() = 0;
    virtual void SetPan(int32_t pan) = 0;
    virtual int32_t GetFrequency() = 0;
    virtual void SetFrequency(int32_t percent) = 0;
    // The loop flag and loop position of the last Open.
    virtual bool IsLoop() = 0;
    virtual uint32_t GetLoopStart() = 0;
    // 4 closed, 2 ended, 3 paused, 1 playing, 0 stopped.
    virtual int32_t GetStatus() = 0;
    // Average frames per second actually drawn (whole number); 0 when closed.
    virtual int32_t GetFrameRate() = 0;
};

enum VideoTextureStatus : int32_t {
    VIDEO_STOPPED = 0,
    VIDEO_PLAYING = 1,
    VIDEO_ENDED = 2,
    VIDEO_PAUSED = 3,
    VIDEO_CLOSED = 4,
};

} // namespace VEL
