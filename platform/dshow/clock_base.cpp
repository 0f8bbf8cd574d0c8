// clock_base.cpp - ReferenceClockBase: monotonic time and the advise worker.
#include "clock.h"

#include <algorithm>
#include <chrono>

namespace plat::dshow {

ReferenceClockBase::ReferenceClockBase(const char* name, IUnknown* outer) : CUnknown(name, outer) {}

// A derived destructor may already have stopped the worker; this second call then finds it
// unjoinable and only sets m_quit again.
ReferenceClockBase::~ReferenceClockBase() { StopAdviseThread(); }

void ReferenceClockBase::StopAdviseThread()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // m_quit is set under m_mutex so the worker, which tests it under the same lock before
        // each wait, cannot miss the notify below. It also makes later advises return
        // E_UNEXPECTED.
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

HRESULT ReferenceClockBase::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IReferenceClock)
        return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT ReferenceClockBase::GetTime(REFERENCE_TIME* time)
{
    if (!time)
        return E_POINTER;
    // Now runs before the lock is taken. The max keeps time from going backwards: with m_lastTime
    // 500 and Now 300, 500 is reported.
    const REFERENCE_TIME now = Now();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lastTime = std::max(m_lastTime, now);
    *time = m_lastTime;
    return S_OK;
}

HRESULT ReferenceClockBase::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!event)
        return E_INVALIDARG;
    // Rejects a negative offset and a sum that wraps below baseTime.
    if (streamTime < 0 || baseTime + streamTime < baseTime)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_quit)
        return E_UNEXPECTED;
    *cookie = m_nextCookie++;
    m_advises.push_back({*cookie, baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event)});
    // No thread exists until the first advise starts one.
    if (!m_worker.joinable())
        m_worker = std::thread(&ReferenceClockBase::AdviseLoop, this);
    // Wakes a worker waiting with no deadline on an empty list.
    m_changed.notify_all();
    return S_OK;
}

HRESULT ReferenceClockBase::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore, DWORD_PTR* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!semaphore || start < 0 || period <= 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_quit)
        return E_UNEXPECTED;
    *cookie = m_nextCookie++;
    // The platform has events, not semaphores: each period signals the handle once.
    m_advises.push_back({*cookie, start, period, reinterpret_cast<HANDLE>(semaphore)});
    if (!m_worker.joinable())
        m_worker = std::thread(&ReferenceClockBase::AdviseLoop, this);
    m_changed.notify_all();
    return S_OK;
}

HRESULT ReferenceClockBase::Unadvise(DWORD_PTR cookie)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto found = std::find_if(m_advises.begin(), m_advises.end(), [&](const Advise& a) { return a.cookie == cookie; });
    if (found == m_advises.end())
        return S_FALSE;
    m_advises.erase(found);
    return S_OK;
}

void ReferenceClockBase::AdviseLoop()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    while (!m_quit) {
        if (m_advises.empty()) {
            m_changed.wait(hold);
            continue;
        }
        // The lock is dropped around Now, which is called under no lock of this class.
        hold.unlock();
        const REFERENCE_TIME now = Now();
        hold.lock();
        m_lastTime = std::max(m_lastTime, now);
        // The index moves on only when nothing is erased, because erase shifts later entries down.
        for (size_t i = 0; i < m_advises.size();) {
            Advise& advise = m_advises[i];
            if (advise.due > m_lastTime) {
                ++i;
                continue;
            }
            SetEvent(advise.event);
            if (advise.period > 0) {
                // A late periodic advise fires once per pass. With period 10, due 0 and time 35,
                // it fires on four passes (due 0, 10, 20, 30) before catching up.
                advise.due += advise.period;
                ++i;
            } else {
                m_advises.erase(m_advises.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // The 1 ms timeout follows a clock that jumps. A notify ends the wait early.
        m_changed.wait_for(hold, std::chrono::milliseconds(1));
    }
}

} // namespace plat::dshow
