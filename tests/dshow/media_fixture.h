// media_fixture.h - what the media graph tests share: counted pointers, WAVE files written from
// code, a graph on the manual sound output, and the mix read back.
#pragma once

#include "TempFile.h"
#include "dshow.h"
#include "dshow_base/streams.h"
#include "platform_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mediatest {

template <class T>
class Com {
public:
    Com() = default;
    ~Com() { Reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Com& operator=(Com&& other) noexcept
    {
        if (this != &other) {
            Reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    void Reset()
    {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }
    T** Out()
    {
        Reset();
        return &p_;
    }
    void** Void() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A RIFF/WAVE file: the canonical 44-byte header and `data`.
inline std::vector<uint8_t> WaveFile(WORD channels, WORD bits, DWORD rate, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> file(44 + data.size());
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(&file[0], "RIFF", 4);
    put(4, static_cast<uint32_t>(36 + data.size()), 4);
    std::memcpy(&file[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, channels, 2);
    put(24, rate, 4);
    put(28, rate * channels * bits / 8, 4);
    put(32, channels * bits / 8, 2);
    put(34, bits, 2);
    std::memcpy(&file[36], "data", 4);
    put(40, static_cast<uint32_t>(data.size()), 4);
    if (!data.empty())
        std::memcpy(&file[44], data.data(), data.size());
    return file;
}

// 16-bit stereo at 44.1 kHz: frame i holds (left, right) = Sample(i) and -Sample(i), a ramp that
// makes every frame distinct, so the mix read back says which frame of the file it is.
inline int16_t RampSample(uint32_t frame) { return static_cast<int16_t>((frame * 7) % 20000 - 10000); }

inline std::vector<uint8_t> RampPcm(uint32_t frames)
{
    std::vector<uint8_t> data(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t l = RampSample(i), r = static_cast<int16_t>(-RampSample(i));
        std::memcpy(&data[i * 4], &l, 2);
        std::memcpy(&data[i * 4 + 2], &r, 2);
    }
    return data;
}

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline constexpr REFERENCE_TIME kMs = MILLISECONDS;

// COM initialised on the test thread, the manual sound output, and a new graph.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(platctl_dsound_use_output(PLATCTL_DSOUND_MANUAL), PLATCTL_DSOUND_MANUAL);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.Void()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, control_.Void()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaSeeking, seeking_.Void()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaEvent, events_.Void()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IBasicAudio, audio_.Void()), S_OK);
        platctl_dsound_read(nullptr, platctl_dsound_available());
    }

    void TearDown() override
    {
        if (control_)
            control_->Stop();
        source_.Reset();
        parser_.Reset();
        renderer_.Reset();
        audio_.Reset();
        events_.Reset();
        seeking_.Reset();
        control_.Reset();
        graph_.Reset();
        EXPECT_EQ(platctl_dsound_live_objects(), 0u) << "a sound buffer or device outlived its graph";
        CoUninitialize();
    }

    Com<IBaseFilter> Create(REFCLSID clsid, LPCWSTR name)
    {
        Com<IBaseFilter> filter;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.Void()), S_OK);
        if (filter) {
            EXPECT_TRUE(SUCCEEDED(graph_->AddFilter(filter.get(), name)));
        }
        return filter;
    }

    // The first pin of `filter` in direction `dir`.
    static Com<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir)
    {
        Com<IPin> found;
        Com<IEnumPins> pins;
        if (FAILED(filter->EnumPins(pins.Out())))
            return found;
        IPin* pin = nullptr;
        ULONG got = 0;
        while (pins->Next(1, &pin, &got) == S_OK) {
            PIN_DIRECTION d;
            pin->QueryDirection(&d);
            if (d == dir && !found) {
                *found.Out() = pin;
                continue;
            }
            pin->Release();
        }
        return found;
    }

    // Source (file) -> WAVE parser -> sound renderer, as the sound module builds it.
    void BuildWaveGraph(const std::string& path)
    {
        ASSERT_EQ(graph_->AddSourceFilter(Wide(path).c_str(), L"Source", source_.Out()), S_OK);
        parser_ = Create(CLSID_WAVEParser, L"Splitter");
        renderer_ = Create(CLSID_DSoundRender, L"SoundRender");
        Com<IPin> out = PinOf(source_.get(), PINDIR_OUTPUT), in = PinOf(parser_.get(), PINDIR_INPUT);
        ASSERT_EQ(graph_->Connect(out.get(), in.get()), S_OK);
        Com<IPin> audioOut = PinOf(parser_.get(), PINDIR_OUTPUT), audioIn = PinOf(renderer_.get(), PINDIR_INPUT);
        ASSERT_EQ(graph_->Connect(audioOut.get(), audioIn.get()), S_OK);
    }

    // Pauses and waits until the renderers have cued their first data.
    void Cue()
    {
        control_->Pause();
        OAFilterState state = 0;
        ASSERT_EQ(control_->GetState(5000, &state), S_OK);
        ASSERT_EQ(state, State_Paused);
    }

    REFERENCE_TIME Position()
    {
        LONGLONG now = -1;
        EXPECT_EQ(seeking_->GetCurrentPosition(&now), S_OK);
        return now;
    }

    // Mixes `ms` of sound in steps of 50 ms, letting the streaming thread keep up between steps
    // (`pause` ms after each: longer where the stream must deliver faster than real time).
    static std::vector<int16_t> Render(uint32_t ms, DWORD pause = 5)
    {
        std::vector<int16_t> mix;
        for (uint32_t done = 0; done < ms; done += 50) {
            const uint32_t step = std::min<uint32_t>(50, ms - done);
            platctl_dsound_render_ms(step);
            std::vector<int16_t> part(platctl_dsound_available() * 2);
            part.resize(platctl_dsound_read(part.data(), static_cast<uint32_t>(part.size() / 2)) * 2);
            mix.insert(mix.end(), part.begin(), part.end());
            Sleep(pause);
        }
        return mix;
    }

    Com<IGraphBuilder> graph_;
    Com<IMediaControl> control_;
    Com<IMediaSeeking> seeking_;
    Com<IMediaEvent> events_;
    Com<IBasicAudio> audio_;
    Com<IBaseFilter> source_, parser_, renderer_;
};

} // namespace mediatest
