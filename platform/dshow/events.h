// events.h - the graph's event queue behind IMediaEvent.
//
// Notifications from filters (any thread) queue up in order. The handle handed out by
// GetEventHandle is a manual-reset event that is set while notifications are pending and not yet
// looked at; GetEvent takes one off (resetting the handle when none are left) and
// WaitForCompletion takes the first completion code (EC_COMPLETE, EC_USERABORT, EC_ERRORABORT)
// off and counts as looking at everything pending, so the handle resets even with a zero wait
// that found nothing. A later notification sets it again.
#pragma once

#include "dshow_base/unknown.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace plat::dshow {

class EventQueue {
public:
    EventQueue();
    ~EventQueue();
    bool Valid() const { return m_handle != nullptr; }

    void Post(LONG code, LONG_PTR param1, LONG_PTR param2);
    HANDLE Handle() const { return m_handle; }
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout);
    HRESULT WaitForCompletion(LONG timeout, LONG* code);
    // Drops queued completion codes (a seek starts the count of renderers again).
    void ClearCompletions();

private:
    struct Event {
        LONG code;
        LONG_PTR param1, param2;
    };
    static bool IsCompletion(LONG code) { return code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT; }
    void UpdateHandle(bool lookedAt); // under m_mutex

    std::mutex m_mutex; // guards the queue and the handle's state
    std::condition_variable m_posted;
    std::deque<Event> m_events;
    HANDLE m_handle;
};

} // namespace plat::dshow
