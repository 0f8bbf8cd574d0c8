// transform_test.cpp - a host's own filter built on the exported base classes, in a graph: a
// CTransformFilter that inverts 16-bit PCM, placed between the WAVE parser and the sound renderer.
#include "media_fixture.h"

using namespace mediatest;

namespace {

// A class id of the test's own.
constexpr CLSID kInverterClass = {0x1E57F117, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

// A transform filter that accepts only 16-bit PCM audio, passes the same type through to its
// output and negates every sample on the way. It counts the samples it transforms and its
// streaming starts and stops, so the test can check them after Run and Stop.
class Inverter final : public CTransformFilter {
public:
    Inverter() : CTransformFilter("inverter", nullptr, kInverterClass) {}

    HRESULT CheckInputType(const CMediaType* in) override
    {
        // The format block must hold at least 16 bytes, the fixed part of WAVEFORMATEX up to
        // wBitsPerSample. Because && short-circuits, that check runs before the cast, so a shorter
        // block is rejected without being read.
        return in->majortype == MEDIATYPE_Audio && in->subtype == MEDIASUBTYPE_PCM && in->cbFormat >= 16 &&
                       reinterpret_cast<const WAVEFORMATEX*>(in->pbFormat)->wBitsPerSample == 16
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        // The output type must equal the input type exactly. This keeps the byte layout the same
        // on both sides, which Transform relies on when it copies the input's length into the
        // output.
        return CheckInputType(in) == S_OK && *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = m_pInput->CurrentMediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        ALLOCATOR_PROPERTIES wanted = *properties, actual{};
        wanted.cBuffers = 3;
        // 44100 × 4 bytes is one second of 16-bit stereo at 44.1 kHz (2 channels × 2 bytes), asked
        // for in each of the 3 buffers.
        wanted.cbBuffer = 44100 * 4;
        wanted.cbAlign = 1;
        // The result of SetProperties is returned as the result of the whole negotiation.
        return allocator->SetProperties(&wanted, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        const LONG bytes = in->GetActualDataLength();
        // This rejects an input block that would not fit in the output buffer, rather than writing
        // past its end.
        if (bytes > out->GetSize())
            return E_FAIL;
        // The loop walks in 2-byte steps and stops before a lone trailing byte.
        for (LONG i = 0; i + 1 < bytes; i += 2) {
            int16_t v;
            // memcpy is used instead of an int16_t pointer cast because, with cbAlign set to 1,
            // the buffers need not be 2-byte aligned.
            std::memcpy(&v, src + i, 2);
            // Negating -32768 gives 32768, which does not fit in int16_t, so that one value maps
            // to 32767. Every other value simply flips sign: 1000 becomes -1000.
            v = static_cast<int16_t>(v == INT16_MIN ? INT16_MAX : -v);
            std::memcpy(dst + i, &v, 2);
        }
        out->SetActualDataLength(bytes);
        ++transformed;
        return S_OK;
    }
    HRESULT StartStreaming() override
    {
        ++starts;
        return S_OK;
    }
    HRESULT StopStreaming() override
    {
        ++stops;
        return S_OK;
    }

    int transformed = 0, starts = 0, stops = 0;
};

class HostTransform : public GraphTest {};

TEST_F(HostTransform, InvertsTheSoundInAGraph)
{
    // The file is one second of stereo 16-bit ramp: 44100 frames at 44100 Hz.
    veltest::TempFile file(WaveFile(2, 16, 44100, RampPcm(44100)), ".wav");
    ASSERT_EQ(graph_->AddSourceFilter(Wide(file.Path()).c_str(), L"Source", source_.Out()), S_OK);
    parser_ = Create(CLSID_WAVEParser, L"Splitter");
    renderer_ = Create(CLSID_DSoundRender, L"SoundRender");
    auto* inverter = new Inverter();
    Com<IBaseFilter> transform;
    ASSERT_EQ(inverter->NonDelegatingQueryInterface(IID_IBaseFilter, transform.Void()), S_OK);
    ASSERT_EQ(graph_->AddFilter(transform.get(), L"TransFormFilter"), S_OK);

    // Its pins by the ids the base class gives them.
    Com<IPin> in, out;
    ASSERT_EQ(transform->FindPin(L"In", in.Out()), S_OK);
    ASSERT_EQ(transform->FindPin(L"Out", out.Out()), S_OK);
    EXPECT_EQ(transform->FindPin(L"XForm In", in.Out()), VFW_E_NOT_FOUND);
    // The lookup is repeated because the failed lookup was given the same holder.
    ASSERT_EQ(transform->FindPin(L"In", in.Out()), S_OK);
    // The output has nothing to offer before the input is connected.
    Com<IPin> rendererIn = PinOf(renderer_.get(), PINDIR_INPUT);
    // With no type offered yet, even a direct connection to the renderer is refused.
    EXPECT_TRUE(FAILED(graph_->ConnectDirect(out.get(), rendererIn.get(), nullptr)));

    Com<IPin> sourceOut = PinOf(source_.get(), PINDIR_OUTPUT), parserIn = PinOf(parser_.get(), PINDIR_INPUT);
    ASSERT_EQ(graph_->Connect(sourceOut.get(), parserIn.get()), S_OK);
    Com<IPin> parserOut = PinOf(parser_.get(), PINDIR_OUTPUT);
    ASSERT_EQ(graph_->Connect(parserOut.get(), in.get()), S_OK);
    ASSERT_EQ(graph_->Connect(out.get(), rendererIn.get()), S_OK);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(out->ConnectionMediaType(&type), S_OK);
    EXPECT_TRUE(type.subtype == MEDIASUBTYPE_PCM);
    FreeMediaType(type);

    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK); // seeking reaches the parser through the transform
    // UNITS is one second, matching the 44100 frames written to the file.
    EXPECT_EQ(duration, UNITS);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(inverter->starts, 1);
    std::vector<int16_t> mix = Render(500);
    for (size_t i = 0; i < mix.size(); i += 2) {
        // The file holds the ramp on the left and its negation on the right. After the inverter,
        // the left is -RampSample and the right is +RampSample: frame 5 plays as -RampSample(5),
        // RampSample(5).
        ASSERT_EQ(mix[i], -RampSample(static_cast<uint32_t>(i / 2))) << "frame " << i / 2;
        ASSERT_EQ(mix[i + 1], RampSample(static_cast<uint32_t>(i / 2))) << "frame " << i / 2;
    }
    // 500 + 600 ms is mixed, which runs past the one-second file so the renderer reaches the end
    // of the stream.
    Render(600);
    LONG code = 0;
    EXPECT_EQ(events_->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(inverter->stops, 1);
    // The one-second file delivered in 100 ms blocks gives 10 calls to Transform.
    EXPECT_EQ(inverter->transformed, 10); // 100 ms blocks
}

} // namespace
