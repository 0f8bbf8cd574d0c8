// wait.cpp - WaitForSingleObject, WaitForMultipleObjects, MsgWaitForMultipleObjects and the one
// process-wide lock they run under.
//
// Every waitable state change happens under the wait lock; each waiter evaluates its whole set
// under that lock. That makes wait-all atomic for free: the waiter sees every object's state at
// one moment and acquires the whole set before releasing the lock. A wait that has to sleep
// sleeps on a condition variable of its own and is listed on each object it names (and, watching
// message-queue input, in the list of input waiters): a change wakes only the waits on that
// object, so a busy event costs nothing to threads sleeping on others. Time-outs run on
// CLOCK_MONOTONIC (each wait's condition variable is created on that clock).

#include "kernel_object.h"
#include "thread_input.h"

#include <array>
#include <ctime>
#include <optional>
#include <unordered_set>

namespace plat::kernel {
namespace {

// One sleeping wait: the thread sleeps on `wake`, which any change of an object it names signals.
struct Waiter {
    pthread_cond_t wake;
    DWORD inputThread = 0; // watching this thread's message-queue input (0: not)
    Waiter* prevInput = nullptr;
    Waiter* nextInput = nullptr;

    Waiter()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&wake, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~Waiter() { pthread_cond_destroy(&wake); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
};

struct WaitCore {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::unordered_set<DWORD> inputPending; // wait lock; threads with new message-queue input
    Waiter* inputWaiters = nullptr;         // wait lock; sleeping waits that watch input
};

// Never destroyed: detached threads may still signal while the process exits.
WaitCore& Core()
{
    static WaitCore* core = new WaitCore;
    return *core;
}

} // namespace

// A sleeping wait's entry in one object's list of waiters.
struct WaitLink {
    Waiter* waiter = nullptr;
    Object* object = nullptr;
    WaitLink* prev = nullptr;
    WaitLink* next = nullptr;
};

namespace {

// An intrusive doubly linked list through the members Prev and Next of T, headed by `head`.
template <auto Prev, auto Next, typename T>
void PushFront(T*& head, T& node)
{
    node.*Prev = nullptr;
    node.*Next = head;
    if (head)
        head->*Prev = &node;
    head = &node;
}

template <auto Prev, auto Next, typename T>
void Unlink(T*& head, T& node)
{
    if (node.*Prev)
        (node.*Prev)->*Next = node.*Next;
    else
        head = node.*Next;
    if (node.*Next)
        (node.*Next)->*Prev = node.*Prev;
}

// Lists a wait on its objects and, when it watches input, among the input waiters; the
// destructor takes it off again. Wait lock held for the whole life of the registration.
class WaitRegistration {
public:
    WaitRegistration(Waiter& waiter, const ObjectRef* objects, DWORD count, WaitCore& core)
        : waiter_(waiter), count_(count), core_(core)
    {
        for (DWORD i = 0; i < count; ++i) {
            WaitLink& link = links_[i];
            link.waiter = &waiter;
            link.object = objects[i].get();
            PushFront<&WaitLink::prev, &WaitLink::next>(link.object->waiters, link);
        }
        if (waiter.inputThread != 0)
            PushFront<&Waiter::prevInput, &Waiter::nextInput>(core.inputWaiters, waiter);
    }

    ~WaitRegistration()
    {
        for (DWORD i = 0; i < count_; ++i)
            Unlink<&WaitLink::prev, &WaitLink::next>(links_[i].object->waiters, links_[i]);
        if (waiter_.inputThread != 0)
            Unlink<&Waiter::prevInput, &Waiter::nextInput>(core_.inputWaiters, waiter_);
    }

    WaitRegistration(const WaitRegistration&) = delete;
    WaitRegistration& operator=(const WaitRegistration&) = delete;

private:
    Waiter& waiter_;
    const DWORD count_;
    WaitCore& core_;
    std::array<WaitLink, MAXIMUM_WAIT_OBJECTS> links_;
};

timespec Deadline(DWORD milliseconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec = now.tv_nsec + static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

bool Passed(const timespec& deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

DWORD Fail(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

// The common wait. `watchInput`: also end on new message-queue input of the calling thread.
DWORD WaitObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool watchInput)
{
    if (count > MAXIMUM_WAIT_OBJECTS || (count == 0 && !watchInput) || (count != 0 && !handles))
        return Fail(ERROR_INVALID_PARAMETER);

    // Resolve every handle first; the references keep the objects alive for the whole wait even
    // if another thread closes a handle meanwhile.
    std::array<ObjectRef, MAXIMUM_WAIT_OBJECTS> objects;
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = LookupHandle(handles[i]);
        if (!objects[i])
            return Fail(ERROR_INVALID_HANDLE);
    }
    // A wait-all cannot name one object twice (it could not acquire it twice at one moment).
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            for (DWORD j = i + 1; j < count; ++j)
                if (objects[i] == objects[j])
                    return Fail(ERROR_INVALID_PARAMETER);
    }

    const DWORD self = watchInput ? GetCurrentThreadId() : 0;
    const bool infinite = milliseconds == INFINITE;
    const timespec deadline = infinite ? timespec{} : Deadline(milliseconds);

    WaitCore& core = Core();
    WaitLock lock;
    // Listed on the objects only once it has to sleep; a satisfied first look lists nothing.
    std::optional<Waiter> waiter;
    std::optional<WaitRegistration> registration;
    for (;;) {
        if (count != 0) {
            if (waitAll) {
                bool all = true;
                for (DWORD i = 0; i < count && all; ++i)
                    all = objects[i]->IsSignalled();
                if (all) {
                    for (DWORD i = 0; i < count; ++i)
                        objects[i]->Acquire();
                    return WAIT_OBJECT_0;
                }
            } else {
                for (DWORD i = 0; i < count; ++i) {
                    if (objects[i]->IsSignalled()) {
                        objects[i]->Acquire();
                        return WAIT_OBJECT_0 + i;
                    }
                }
            }
        }
        if (watchInput && core.inputPending.erase(self) != 0)
            return WAIT_OBJECT_0 + count;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        if (!infinite && Passed(deadline))
            return WAIT_TIMEOUT;
        if (!registration) {
            waiter.emplace();
            waiter->inputThread = self;
            registration.emplace(*waiter, objects.data(), count, core);
        }
        if (infinite)
            pthread_cond_wait(&waiter->wake, &core.mutex);
        else
            pthread_cond_timedwait(&waiter->wake, &core.mutex, &deadline);
    }
}

} // namespace

pthread_mutex_t* WaitMutex() { return &Core().mutex; }

void NotifyWaiters(Object& object)
{
    for (WaitLink* link = object.waiters; link; link = link->next)
        pthread_cond_signal(&link->waiter->wake);
}

void ForgetThreadInputLocked(DWORD threadId) { Core().inputPending.erase(threadId); }

} // namespace plat::kernel

using namespace plat::kernel;

PLAT_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitObjects(1, &handle, false, milliseconds, false);
}

PLAT_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return WaitObjects(count, handles, waitAll != FALSE, milliseconds, false);
}

// With wake mask 0 this is WaitForMultipleObjects. With a non-zero mask, new input for the calling
// thread (thread_input.h) also ends the wait, with WAIT_OBJECT_0 + count, in a wait-all too; a
// count of 0 then waits for input alone. Objects are checked before input.
PLAT_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                         DWORD wakeMask)
{
    return WaitObjects(count, handles, waitAll != FALSE, milliseconds, wakeMask != 0);
}

PLAT_API void plat_kernel_post_thread_input(DWORD threadId)
{
    try {
        WaitLock lock;
        WaitCore& core = Core();
        core.inputPending.insert(threadId);
        for (Waiter* waiter = core.inputWaiters; waiter; waiter = waiter->nextInput)
            if (waiter->inputThread == threadId)
                pthread_cond_signal(&waiter->wake);
    } catch (const std::bad_alloc&) {
        // The mark could not be stored; the input is still in the queue for the next read.
    }
}

PLAT_API void plat_kernel_clear_thread_input(DWORD threadId)
{
    WaitLock lock;
    Core().inputPending.erase(threadId);
}
