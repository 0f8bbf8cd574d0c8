// clock.h - reference clocks: the shared advise machinery and the system clock on timeGetTime.
//
// ReferenceClockBase turns a source of time (Now, which may stand still or jump) into an
// IReferenceClock that never goes backwards, and serves AdviseTime/AdvisePeriodic from one
// worker thread that wakes every millisecond while any advise is pending (so a manual clock that
// jumps is followed at once). The sound renderer's clock derives from it too.
#pragma once

#include "dshow_base/media_type.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace plat::dshow {

class ReferenceClockBase : public CUnknown, public IReferenceClock {
public:
    ReferenceClockBase(const char* name, IUnknown* outer);
    ~ReferenceClockBase() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT GetTime(REFERENCE_TIME* time) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
    HRESULT Unadvise(DWORD_PTR cookie) override;

protected:
    // The source of time in 100 ns units; any origin. Called under no lock of this class.
    virtual REFERENCE_TIME Now() = 0;
    // Derived classes stop the worker in their destructor, before their Now goes away.
    void StopAdviseThread();

private:
    struct Advise {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        REFERENCE_TIME period; // 0 for a one-shot advise
        HANDLE event;
    };
    void AdviseLoop();

    std::mutex m_mutex;                // guards everything below
    REFERENCE_TIME m_lastTime = 0;     // the clock never reports less than this
    std::vector<Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_quit = false;
    std::condition_variable m_changed;
    std::thread m_worker;              // started by the first advise
};

// timeGetTime in 100 ns units, extended past its 32-bit wrap.
class SystemClock final : public ReferenceClockBase {
public:
    explicit SystemClock(IUnknown* outer = nullptr);
    ~SystemClock() override;

protected:
    REFERENCE_TIME Now() override;

private:
    std::mutex m_wrapMutex;
    DWORD m_lastTick;
    int64_t m_wraps = 0;
};

} // namespace plat::dshow
