// graph_events.cpp - EventQueue.
#include "events.h"

#include <chrono>

namespace plat::dshow {

// The event is manual-reset and starts unsignalled, so it stays set until UpdateHandle resets it
// and it does not clear when a waiter wakes.
EventQueue::EventQueue() : m_handle(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

EventQueue::~EventQueue()
{
    if (m_handle)
        CloseHandle(m_handle);
}

void EventQueue::Post(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    {
        // The handle is set under m_mutex, the same lock UpdateHandle runs under, so a reader's
        // reset cannot land between the push and the set and hide a queued event.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back({code, param1, param2});
        SetEvent(m_handle);
    }
    // Notifying after the lock is released keeps woken waiters from blocking straight away on the
    // mutex.
    m_posted.notify_all();
}

// Every caller holds m_mutex. WaitForCompletion passes true, which resets the handle even when
// other events are still queued.
void EventQueue::UpdateHandle(bool lookedAt)
{
    if (lookedAt || m_events.empty())
        ResetEvent(m_handle);
    else
        SetEvent(m_handle);
}

namespace {
// Waits on `cv` until `ready` or `timeout` ms pass (a negative timeout waits for ever).
template <class Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& hold, LONG timeout, Ready ready)
{
    // A negative timeout waits for ever; the timed wait returns false only when the time runs out
    // with `ready` still false.
    if (timeout < 0) {
        cv.wait(hold, ready);
        return true;
    }
    return cv.wait_for(hold, std::chrono::milliseconds(timeout), ready);
}
} // namespace

HRESULT EventQueue::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout)
{
    if (!code || !param1 || !param2)
        return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    std::unique_lock<std::mutex> hold(m_mutex);
    // A timeout of 0 checks the queue once and returns E_ABORT if it is empty.
    if (!WaitFor(m_posted, hold, timeout, [this] { return !m_events.empty(); })) {
        UpdateHandle(false);
        return E_ABORT;
    }
    const Event event = m_events.front();
    m_events.pop_front();
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    UpdateHandle(false);
    return S_OK;
}

HRESULT EventQueue::WaitForCompletion(LONG timeout, LONG* code)
{
    if (!code)
        return E_POINTER;
    *code = 0;
    std::unique_lock<std::mutex> hold(m_mutex);
    auto findCompletion = [this] {
        for (auto it = m_events.begin(); it != m_events.end(); ++it)
            if (IsCompletion(it->code))
                return it;
        return m_events.end();
    };
    // Only the first completion code is taken; other events, and later completions, stay queued in
    // order.
    const bool found = WaitFor(m_posted, hold, timeout, [&] { return findCompletion() != m_events.end(); });
    HRESULT hr = E_ABORT;
    if (found) {
        const auto it = findCompletion();
        *code = it->code;
        m_events.erase(it);
        hr = S_OK;
    }
    UpdateHandle(true);
    return hr;
}

void EventQueue::ClearCompletions()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    for (auto it = m_events.begin(); it != m_events.end();)
        it = IsCompletion(it->code) ? m_events.erase(it) : it + 1;
    UpdateHandle(false);
}

} // namespace plat::dshow
