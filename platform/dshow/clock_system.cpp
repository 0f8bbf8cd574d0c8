// clock_system.cpp - SystemClock: the graph's clock when no filter offers one, on timeGetTime (so
// the control API's manual clock drives it in tests).
#include "clock.h"

namespace plat::dshow {

SystemClock::SystemClock(IUnknown* outer) : ReferenceClockBase("system clock", outer), m_lastTick(timeGetTime()) {}

SystemClock::~SystemClock() { StopAdviseThread(); }

REFERENCE_TIME SystemClock::Now()
{
    std::lock_guard<std::mutex> hold(m_wrapMutex);
    const DWORD tick = timeGetTime();
    // A tick below the last one is a wrap of the 32-bit counter, unless it is a small step back
    // (a manual clock set backwards), which the monotonic GetTime absorbs.
    if (tick < m_lastTick && m_lastTick - tick > 0x80000000u)
        ++m_wraps;
    m_lastTick = tick;
    return ((m_wraps << 32) + tick) * MILLISECONDS;
}

} // namespace plat::dshow
