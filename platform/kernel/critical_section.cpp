// critical_section.cpp - recursive locks placed in the caller's CRITICAL_SECTION storage.
//
// The storage holds a futex-style lock word plus the owner and the recursion depth: the owning
// thread may enter again and must leave as many times as it entered. Leaving a section the caller
// does not own is ignored (it never releases another thread's lock), and a null section is
// ignored (TryEnter fails).
//
// Engine objects take these locks on every call (a sprite renderer twice per quad), so the
// uncontended path is one atomic exchange each way and the owner is the thread's pthread_self(),
// read without a thread-local lookup. The lock word follows the classic three-state futex mutex:
// 0 free, 1 held, 2 held and perhaps awaited; only a release from state 2 wakes a waiter.

#include "win_kernel.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <pthread.h>

namespace {

struct RecursiveLock {
    std::atomic<uint32_t> state;
    DWORD depth;                 // written by the holder only
    std::atomic<uintptr_t> owner; // 0 when free; read by any thread, written by the holder
};

static_assert(sizeof(RecursiveLock) <= sizeof(CRITICAL_SECTION), "CRITICAL_SECTION cannot hold the lock");
static_assert(alignof(RecursiveLock) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION is under-aligned");
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free);

RecursiveLock* LockOf(CRITICAL_SECTION* section) { return std::launder(reinterpret_cast<RecursiveLock*>(section->opaque)); }

uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }

// Only this thread can have stored its own identity, so a relaxed read is exact for this test.
bool HeldByCaller(const RecursiveLock* lock, uintptr_t self)
{
    return lock->owner.load(std::memory_order_relaxed) == self;
}

bool TryTake(RecursiveLock* lock)
{
    uint32_t expected = 0;
    return lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void Take(RecursiveLock* lock)
{
    uint32_t seen = 0;
    if (lock->state.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    // Contended: mark the word awaited and sleep until a release finds it so.
    if (seen != 2)
        seen = lock->state.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        lock->state.wait(2, std::memory_order_relaxed);
        seen = lock->state.exchange(2, std::memory_order_acquire);
    }
}

// Caller holds the lock word.
void TakeOwnership(RecursiveLock* lock, uintptr_t self)
{
    lock->owner.store(self, std::memory_order_relaxed);
    lock->depth = 1;
}

} // namespace

PLAT_API void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    if (!section)
        return;
    auto* lock = new (section->opaque) RecursiveLock;
    lock->state.store(0, std::memory_order_relaxed);
    lock->owner.store(0, std::memory_order_relaxed);
    lock->depth = 0;
}

PLAT_API void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    if (!section)
        return;
    LockOf(section)->~RecursiveLock();
}

PLAT_API void EnterCriticalSection(CRITICAL_SECTION* section)
{
    if (!section)
        return;
    RecursiveLock* lock = LockOf(section);
    const uintptr_t self = Self();
    if (HeldByCaller(lock, self)) {
        ++lock->depth;
        return;
    }
    Take(lock);
    TakeOwnership(lock, self);
}

PLAT_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* section)
{
    if (!section)
        return FALSE;
    RecursiveLock* lock = LockOf(section);
    const uintptr_t self = Self();
    if (HeldByCaller(lock, self)) {
        ++lock->depth;
        return TRUE;
    }
    if (!TryTake(lock))
        return FALSE;
    TakeOwnership(lock, self);
    return TRUE;
}

PLAT_API void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    if (!section)
        return;
    RecursiveLock* lock = LockOf(section);
    if (!HeldByCaller(lock, Self()))
        return;
    if (--lock->depth == 0) {
        lock->owner.store(0, std::memory_order_relaxed);
        if (lock->state.exchange(0, std::memory_order_release) == 2)
            lock->state.notify_one();
    }
}
