// clock_test.cpp - the system clock (CLSID_SystemClock) on the manual timeGetTime: time in 100 ns
// units that never goes back, one-shot and periodic advises, and cancelling them.
#include "media_fixture.h"

using namespace mediatest;

namespace {

class SystemClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platctl_clock_use_manual(5000);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock_.Void()), S_OK);
    }
    void TearDown() override
    {
        clock_.Reset();
        CoUninitialize();
        platctl_clock_use_real();
    }
    Com<IReferenceClock> clock_;
};

TEST_F(SystemClockTest, FollowsTimeGetTimeAndNeverGoesBack)
{
    REFERENCE_TIME t = 0;
    ASSERT_EQ(clock_->GetTime(&t), S_OK);
    EXPECT_EQ(t, 5000 * kMs);
    platctl_clock_advance(250);
    ASSERT_EQ(clock_->GetTime(&t), S_OK);
    EXPECT_EQ(t, 5250 * kMs);
    platctl_clock_set(1000); // a step back is held, not followed
    ASSERT_EQ(clock_->GetTime(&t), S_OK);
    EXPECT_EQ(t, 5250 * kMs);
    EXPECT_EQ(clock_->GetTime(nullptr), E_POINTER);
}

TEST_F(SystemClockTest, SignalsAdvisesWhenTheirTimeComes)
{
    HANDLE once = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE tick = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD_PTR onceCookie = 0, tickCookie = 0;
    ASSERT_EQ(clock_->AdviseTime(5000 * kMs, 100 * kMs, reinterpret_cast<HEVENT>(once), &onceCookie), S_OK);
    ASSERT_EQ(clock_->AdvisePeriodic(5000 * kMs, 50 * kMs, reinterpret_cast<HSEMAPHORE>(tick), &tickCookie), S_OK);
    EXPECT_NE(onceCookie, tickCookie);
    EXPECT_EQ(WaitForSingleObject(tick, 1000), WAIT_OBJECT_0); // its start is now
    EXPECT_EQ(WaitForSingleObject(once, 30), WAIT_TIMEOUT);
    platctl_clock_advance(99);
    EXPECT_EQ(WaitForSingleObject(once, 30), WAIT_TIMEOUT);
    platctl_clock_advance(1);
    EXPECT_EQ(WaitForSingleObject(once, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(tick, 1000), WAIT_OBJECT_0); // 5050 passed on the way
    EXPECT_EQ(clock_->Unadvise(onceCookie), S_FALSE);            // one-shot: already gone
    EXPECT_EQ(clock_->Unadvise(tickCookie), S_OK);
    WaitForSingleObject(tick, 0); // a period that fell due before the Unadvise
    platctl_clock_advance(500);
    EXPECT_EQ(WaitForSingleObject(tick, 50), WAIT_TIMEOUT);

    DWORD_PTR cookie = 0;
    EXPECT_EQ(clock_->AdviseTime(0, 0, 0, &cookie), E_INVALIDARG);
    EXPECT_EQ(clock_->AdvisePeriodic(0, 0, reinterpret_cast<HSEMAPHORE>(tick), &cookie), E_INVALIDARG);
    EXPECT_EQ(clock_->AdviseTime(0, 0, reinterpret_cast<HEVENT>(once), nullptr), E_POINTER);
    CloseHandle(once);
    CloseHandle(tick);
}

} // namespace
