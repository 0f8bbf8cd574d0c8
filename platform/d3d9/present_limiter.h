// present_limiter.h - D3DPRESENT_INTERVAL_ONE on presentation paths with no vertical blank to
// wait for (the window surface, SDL's software renderer).
//
// A leaky bucket at the display's refresh rate. A caller presenting at the refresh rate or slower
// never waits, and one that fell behind (a slow frame, a stall of the machine) may catch up with
// up to kBurst frames back to back, as a driver's queue of frames lets it; only a loop that
// presents faster than the display for longer than that is held to the refresh rate. Waiting for
// each refresh instead would beat against a frame pacer that sleeps to its own schedule at the
// same rate: every frame would lose up to a refresh period, and a pacer running late could never
// catch up. The bucket drains 5% faster than the display's nominal rate, so that a host pacing
// itself to 60 Hz on a display reported at 59 Hz (59.94 Hz rounded down) is never held back and
// slowly pushed behind its own schedule.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace plat::d3d9 {

class PresentLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kBurst = 8;

    explicit PresentLimiter(uint32_t refreshHz)
        : period_(std::chrono::nanoseconds(1000000000ll * 100 / (105ll * (refreshHz ? refreshHz : 60))))
    {
    }

    // The shortest time between frames that the limiter sustains.
    Clock::duration period() const { return period_; }

    // Called before a frame is shown; sleeps only when the caller is more than kBurst frames
    // ahead of the display's rate. Returns how long it slept.
    Clock::duration wait_turn()
    {
        Clock::time_point now = Clock::now();
        Clock::duration slept{};
        const Clock::time_point allowed = due_ - kBurst * period_;
        if (now < allowed) {
            std::this_thread::sleep_until(allowed);
            slept = Clock::now() - now;
            now = allowed;
        }
        due_ = (due_ > now ? due_ : now) + period_;
        return slept;
    }

private:
    Clock::duration period_;
    Clock::time_point due_{}; // when the display has shown every frame handed to it so far
};

} // namespace plat::d3d9
