// render_dsound.h - the sound renderer's classes, shared by the renderers that play through a
// secondary buffer of the sound device (PCM as it comes, or sound they make from other data).
// The renderer plays through a secondary buffer of the platform sound device, keeps the graph's
// clock, and offers IBasicAudio.
//
// The secondary buffer is a looping ring of about two seconds. Receive copies each sample in after
// the data still queued, waiting (on the upstream thread) until the ring has room for it; such a
// wait lasts until half the ring has played, judged at the mixer's measured pace, so steady
// playback wakes that thread about once a second and it works in large bursts (each wake-up costs
// a switch and cold caches, more than the work between them). What the mixer has played is zeroed
// behind the play cursor, so a stream that runs dry plays silence. The clock
// is the play cursor's progress: bytes played divided by the bytes per second at the current rate,
// so it stands still while the renderer is paused or stopped and follows rate changes (a new
// segment's rate sets the buffer's frequency to rate × the file's).
//
// The mixer reads ahead of the play cursor by up to one mix period, and it reads without the
// caller's lock, so the ring is only ever written at least kLeadMs ahead of what plays: when the
// queued sound falls below that (the stream cannot keep up, or after a flush) the buffer stops
// until enough is queued again. The clock stands still meanwhile, as the sound does. At the end of
// the stream nothing more is written and the rest plays out.
//
// LIMITATIONS: the cursor's progress is read whenever anything asks for the time or the ring is
// written; if nothing does for longer than one ring (two seconds of sound) the clock loses whole
// rings. Running graphs ask constantly (renderers schedule against it, the streaming thread writes).
#pragma once

#include "clock.h"
#include "dshow_base/streams.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace plat::dshow {

inline constexpr DWORD kLeadMs = 200; // longer than any mix period of the outputs

class SoundRenderer;

class SoundClock final : public ReferenceClockBase {
public:
    SoundClock(SoundRenderer* renderer, IUnknown* outer) : ReferenceClockBase("sound clock", outer), m_renderer(renderer) {}
    ~SoundClock() override { StopAdviseThread(); }

protected:
    REFERENCE_TIME Now() override;

private:
    SoundRenderer* m_renderer;
};

class SoundInputPin final : public CBaseInputPin {
public:
    SoundInputPin(SoundRenderer* renderer, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    SoundRenderer* m_renderer;
};

class SoundRenderer : public CBaseFilter, public IBasicAudio {
public:
    SoundRenderer(const char* name, IUnknown* outer, REFCLSID clsid)
        : CBaseFilter(name, outer, &m_filterLock, clsid),
          m_input(this, &m_filterLock, &m_status),
          m_clock(this, GetOwner())
    {
    }

    ~SoundRenderer() override
    {
        ReleaseBuffer();
        if (m_device)
            m_device->Release();
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IBasicAudio || iid == IID_IDispatch)
            return GetInterface(static_cast<IBasicAudio*>(this), object);
        if (iid == IID_IReferenceClock)
            return GetInterface(static_cast<IReferenceClock*>(&m_clock), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }

    // --- state ---
    HRESULT Stop() override
    {
        {
            std::lock_guard<std::mutex> hold(m_ring);
            StopBufferAndEmpty();
            m_eos = false;
            m_cued = false;
            m_stopped = true; // a waiting Receive gives up on its next look
            m_State = State_Stopped;
        }
        m_changed.notify_all();
        CAutoLock lock(&m_filterLock);
        // The base walks the pins from an active state. A writer woken above may look at m_State
        // in between: it goes by m_stopped, or it would queue its old sample in the emptied ring
        // and play it after the next Run.
        m_State = State_Paused;
        return CBaseFilter::Stop();
    }

    HRESULT Pause() override
    {
        CAutoLock lock(&m_filterLock);
        {
            std::lock_guard<std::mutex> hold(m_ring);
            if (m_State == State_Stopped)
                m_cued = !m_input.IsConnected();
            m_stopped = false;
            if (m_buffer && m_playing) {
                m_buffer->Stop();
                m_playing = false;
            }
        }
        const HRESULT hr = CBaseFilter::Pause();
        m_changed.notify_all();
        return hr;
    }

    HRESULT Run(REFERENCE_TIME start) override
    {
        CAutoLock lock(&m_filterLock);
        const HRESULT hr = CBaseFilter::Run(start);
        if (FAILED(hr))
            return hr;
        if (!m_input.IsConnected()) {
            NotifyEvent(EC_COMPLETE, S_OK, 0); // nothing to play: done at once
            return S_OK;
        }
        {
            std::lock_guard<std::mutex> hold(m_ring);
            StartIfFed();
        }
        m_changed.notify_all();
        return S_OK;
    }

    HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override
    {
        if (!state)
            return E_POINTER;
        std::unique_lock<std::mutex> hold(m_ring);
        if (m_State == State_Paused && !m_cued && milliseconds) {
            m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds == INFINITE ? 3600000 : milliseconds),
                               [this] { return m_cued || m_State != State_Paused; });
        }
        *state = m_State;
        return m_State == State_Paused && !m_cued ? VFW_S_STATE_INTERMEDIATE : S_OK;
    }

    // --- what the input takes and how it becomes sound; a renderer of another type overrides these ---
    virtual HRESULT CheckInputType(const CMediaType* type);
    virtual HRESULT ConnectInput(const CMediaType& type);
    virtual void DisconnectInput() { ReleaseBuffer(); }
    virtual HRESULT Receive(IMediaSample* sample)
    {
        const BYTE* data = nullptr;
        sample->GetPointer(const_cast<BYTE**>(&data));
        return WritePcm(data, sample->GetActualDataLength());
    }
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // --- connection (graph thread, stopped) ---
    HRESULT CreateBuffer(const WAVEFORMATEX& format)
    {
        ReleaseBuffer();
        if (!m_device) {
            if (FAILED(DirectSoundCreate8(nullptr, &m_device, nullptr)))
                return VFW_E_NO_AUDIO_HARDWARE;
            // The device asks for a window; the renderer has none, and the platform uses it for nothing.
            static int s_noWindow;
            m_device->SetCooperativeLevel(&s_noWindow, DSSCL_PRIORITY);
        }
        std::lock_guard<std::mutex> hold(m_ring);
        m_format = format;
        m_ringBytes = std::max<DWORD>(format.nAvgBytesPerSec * 2, 4096);
        m_ringBytes -= m_ringBytes % format.nBlockAlign;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_GETCURRENTPOSITION2 |
                       DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = m_ringBytes;
        WAVEFORMATEX f = format;
        desc.lpwfxFormat = &f;
        if (FAILED(m_device->CreateSoundBuffer(&desc, &m_buffer, nullptr)))
            return VFW_E_NO_AUDIO_HARDWARE;
        m_buffer->SetVolume(m_volume);
        m_buffer->SetPan(m_balance);
        m_rate = 1.0;
        m_writePos = m_lastPlay = 0;
        m_queued = 0;
        SetLead();
        return S_OK;
    }

    void ReleaseBuffer()
    {
        std::lock_guard<std::mutex> hold(m_ring);
        if (m_buffer) {
            m_buffer->Stop();
            m_buffer->Release();
            m_buffer = nullptr;
        }
        m_playing = false;
    }

    // --- streaming (upstream thread) ---
    // Queues PCM in the ring after what is still to play, waiting while it is full. S_FALSE when
    // flushing or stopping.
    HRESULT WritePcm(const BYTE* data, int64_t left)
    {
        std::unique_lock<std::mutex> hold(m_ring);
        while (left > 0) {
            if (m_flushing || m_stopped || !m_buffer)
                return S_FALSE;
            Update();
            if (m_playing && m_queued < m_leadBytes) {
                // Running dry: hold the sound until there is enough ahead of the mixer again.
                m_buffer->Stop();
                m_playing = false;
            }
            // One block stays free so a full ring never looks empty.
            const int64_t space = int64_t(m_ringBytes) - m_format.nBlockAlign;
            const int64_t room = space - m_queued;
            // The sample goes in whole once there is room for it (in pieces only when it is larger
            // than the ring), so a full ring wakes this thread about once per sample.
            if (room < std::min(left, space)) {
                if (!m_cued) {
                    m_cued = true;
                    m_changed.notify_all();
                }
                if (m_State == State_Running)
                    StartIfFed();
                // Sleep until the mixer has played half the ring (one wake-up writes a second of
                // sound); a stop, a flush or a state change wakes us sooner.
                m_changed.wait_for(hold, RoomTime(std::max(std::min(left, space), space / 2) - room));
                continue;
            }
            const int64_t n = std::min(room, left);
            Write(data, static_cast<DWORD>(n));
            data += n;
            left -= n;
        }
        if (m_State == State_Running)
            StartIfFed();
        return S_OK;
    }

    HRESULT EndOfStream()
    {
        {
            std::unique_lock<std::mutex> hold(m_ring);
            m_eos = true;
            m_cued = true;
            m_changed.notify_all();
            for (;;) {
                if (m_flushing || m_stopped || !m_eos)
                    return S_OK;
                if (m_State == State_Running) {
                    StartPlaying();
                    Update();
                    if (m_queued == 0)
                        break;
                }
                m_changed.wait_for(hold, EndTime(m_queued));
            }
            m_eos = false;
        }
        NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }

    HRESULT BeginFlush()
    {
        {
            std::lock_guard<std::mutex> hold(m_ring);
            m_flushing = true;
            m_eos = false;
            StopBufferAndEmpty();
        }
        m_changed.notify_all();
        return S_OK;
    }

    HRESULT EndFlush()
    {
        std::lock_guard<std::mutex> hold(m_ring);
        m_flushing = false;
        if (m_State == State_Paused)
            m_cued = false;
        return S_OK; // the new segment's first samples start the sound again
    }

    HRESULT SetSegmentRate(double rate)
    {
        std::lock_guard<std::mutex> hold(m_ring);
        Update(); // time so far counts at the old rate
        m_rate = rate > 0 ? rate : 1.0;
        if (m_buffer) {
            const double hz = std::clamp(m_format.nSamplesPerSec * m_rate, double(DSBFREQUENCY_MIN), double(DSBFREQUENCY_MAX));
            m_buffer->SetFrequency(static_cast<DWORD>(hz));
        }
        SetLead();
        return S_OK;
    }

    REFERENCE_TIME PlayedTime()
    {
        std::lock_guard<std::mutex> hold(m_ring);
        Update();
        return static_cast<REFERENCE_TIME>(m_clockTime);
    }

    // --- IBasicAudio ---
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT put_Volume(LONG volume) override
    {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> hold(m_ring);
        m_volume = volume;
        return m_buffer ? m_buffer->SetVolume(volume) : S_OK;
    }
    HRESULT get_Volume(LONG* volume) override
    {
        if (!volume)
            return E_POINTER;
        std::lock_guard<std::mutex> hold(m_ring);
        *volume = m_volume;
        return S_OK;
    }
    HRESULT put_Balance(LONG balance) override
    {
        if (balance < DSBPAN_LEFT || balance > DSBPAN_RIGHT)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> hold(m_ring);
        m_balance = balance;
        return m_buffer ? m_buffer->SetPan(balance) : S_OK;
    }
    HRESULT get_Balance(LONG* balance) override
    {
        if (!balance)
            return E_POINTER;
        std::lock_guard<std::mutex> hold(m_ring);
        *balance = m_balance;
        return S_OK;
    }

protected:
    // How far ahead of the mixer the ring must be filled before it plays (at least kLeadMs /
    // 4, which still exceeds the outputs' mix periods). A renderer that makes its sound on demand
    // can ask for less than the default, so a restart after a flush (a seek, a loop jump) is
    // quicker; set before the input connects.
    void SetLeadMs(DWORD ms) { m_leadMs = std::max<DWORD>(ms, kLeadMs / 4); }

    CCritSec m_filterLock;

private:
    // Everything below runs under m_ring.

    // The streaming thread's sleeps are judged at the current rate and at the pace the mixer
    // keeps against the wall clock. An output that runs faster than real time (the manual output,
    // which renders in bursts) plays two seconds well within a sleep's 250 ms cap, so the pace is
    // measured over windows of at least 20 ms, held at its peak and let down by halves; it is
    // never taken as slower than real time. Until a window has been measured a sleep is held to
    // 20 ms.
    void MeasurePace()
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_paceFrom.time_since_epoch().count() == 0) {
            m_paceFrom = now;
            m_paceClock = m_clockTime;
            m_paceKnown = false;
        }
        const double wall = std::chrono::duration<double>(now - m_paceFrom).count();
        if (wall >= 0.02) {
            const double played = (m_clockTime - m_paceClock) / UNITS; // seconds of output
            m_pace = std::max({1.0, played / wall, m_pace * 0.5});
            m_paceKnown = true;
            m_paceFrom = now;
            m_paceClock = m_clockTime;
        }
    }

    // The longest sleep, in microseconds (see MeasurePace).
    double SleepCap() const { return m_paceKnown ? 250000.0 : 20000.0; }

    // Microseconds of wall time the mixer takes to play `bytes`.
    double PlayMicroseconds(int64_t bytes) const
    {
        const double perSecond = double(std::max<DWORD>(m_format.nAvgBytesPerSec, 1)) * m_rate * m_pace;
        return std::max<int64_t>(bytes, 0) / perSecond * 1e6;
    }

    // A writer waiting for room: until `bytes` have played, and a millisecond more so the room is
    // there on waking (at least 2 ms).
    std::chrono::microseconds RoomTime(int64_t bytes)
    {
        MeasurePace();
        const double us = std::clamp(PlayMicroseconds(bytes) + 1000, 2000.0, SleepCap());
        return std::chrono::microseconds(static_cast<int64_t>(us));
    }

    // The end of the stream waiting for `bytes` to play out: half of that time (at least 1 ms), so
    // the looks close in on the end and the completion is on time.
    std::chrono::microseconds EndTime(int64_t bytes)
    {
        MeasurePace();
        const double us = std::clamp(PlayMicroseconds(bytes) / 2, 1000.0, SleepCap());
        return std::chrono::microseconds(static_cast<int64_t>(us));
    }

    // m_leadMs of output time: faster rates take more of the ring per mix period.
    void SetLead()
    {
        const double bytes = double(m_format.nAvgBytesPerSec) * m_leadMs / 1000.0 * std::max(m_rate, 1.0);
        m_leadBytes = std::max<DWORD>(static_cast<DWORD>(bytes), m_format.nBlockAlign);
        m_leadBytes -= m_leadBytes % std::max<WORD>(m_format.nBlockAlign, 1);
        m_leadBytes = std::min(m_leadBytes, m_ringBytes / 2);
    }

    // Plays once enough is queued ahead of the mixer, or whatever is left at the end of the stream.
    void StartIfFed()
    {
        if (m_queued >= m_leadBytes || m_eos)
            StartPlaying();
    }

    void StartPlaying()
    {
        if (m_buffer && !m_playing && !m_flushing) {
            Update();
            m_playing = SUCCEEDED(m_buffer->Play(0, 0, DSBPLAY_LOOPING));
        }
    }

    void StopBufferAndEmpty()
    {
        if (!m_buffer)
            return;
        Update();
        m_buffer->Stop();
        m_playing = false;
        Zero(0, m_ringBytes);
        m_queued = 0;
        m_writePos = m_lastPlay;
        m_paceFrom = {}; // the pace is measured afresh
    }

    // Follows the play cursor: time, queued bytes, and silence behind it.
    void Update()
    {
        if (!m_buffer || m_ringBytes == 0)
            return;
        DWORD play = 0;
        if (FAILED(m_buffer->GetCurrentPosition(&play, nullptr)))
            return;
        const DWORD delta = (play + m_ringBytes - m_lastPlay) % m_ringBytes;
        if (delta == 0)
            return;
        Zero(m_lastPlay, delta);
        m_lastPlay = play;
        const double perSecond = double(m_format.nAvgBytesPerSec) * m_rate;
        m_clockTime += double(delta) * UNITS / perSecond;
        if (delta >= m_queued) {
            m_queued = 0; // ran dry: new data goes right after the cursor
            m_writePos = play;
        } else {
            m_queued -= delta;
        }
    }

    void Zero(DWORD offset, DWORD bytes)
    {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD b1 = 0, b2 = 0;
        if (FAILED(m_buffer->Lock(offset % m_ringBytes, bytes, &p1, &b1, &p2, &b2, 0)))
            return;
        // 8-bit PCM is unsigned: its silence is 0x80.
        const int silence = m_format.wBitsPerSample == 8 ? 0x80 : 0;
        std::memset(p1, silence, b1);
        if (p2)
            std::memset(p2, silence, b2);
        m_buffer->Unlock(p1, b1, p2, b2);
    }

    void Write(const BYTE* data, DWORD bytes)
    {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD b1 = 0, b2 = 0;
        if (FAILED(m_buffer->Lock(m_writePos, bytes, &p1, &b1, &p2, &b2, 0)))
            return;
        std::memcpy(p1, data, b1);
        if (p2)
            std::memcpy(p2, data + b1, b2);
        m_buffer->Unlock(p1, b1, p2, b2);
        m_writePos = (m_writePos + bytes) % m_ringBytes;
        m_queued += bytes;
    }

    HRESULT m_status = S_OK;
    SoundInputPin m_input;
    SoundClock m_clock;
    IDirectSound8* m_device = nullptr;

    std::mutex m_ring; // guards everything below
    std::condition_variable m_changed;
    IDirectSoundBuffer* m_buffer = nullptr;
    WAVEFORMATEX m_format{};
    DWORD m_ringBytes = 0;
    DWORD m_writePos = 0;
    DWORD m_lastPlay = 0;
    DWORD m_leadMs = kLeadMs;
    DWORD m_leadBytes = 0;     // m_leadMs of sound
    int64_t m_queued = 0;      // written and not yet played
    double m_clockTime = 0;    // 100 ns units played, at the rates in force
    double m_rate = 1.0;
    // The mixer's pace against the wall clock, measured while the streaming thread sleeps.
    std::chrono::steady_clock::time_point m_paceFrom{}; // the window's start (zero: none yet)
    double m_paceClock = 0;                             // m_clockTime then
    double m_pace = 1.0;                                // output seconds per wall second
    bool m_paceKnown = false;                           // a whole window measured
    bool m_playing = false;
    bool m_flushing = false;
    bool m_eos = false;        // end of stream received, completion not yet sent
    bool m_cued = false;       // enough queued (or the end reached) since Pause
    bool m_stopped = true;     // stopped: writers queue nothing (m_State, not always under m_ring, may say otherwise for a moment)
    LONG m_volume = DSBVOLUME_MAX;
    LONG m_balance = DSBPAN_CENTER;
};

} // namespace plat::dshow
