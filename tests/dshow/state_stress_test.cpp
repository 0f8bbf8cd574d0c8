// state_stress_test.cpp - transport calls from two threads at once, as a host and a movie's watcher
// thread make them, and a graph released while it plays: nothing hangs, nothing is left behind.
#include "media_fixture.h"

#include <atomic>
#include <thread>

using namespace mediatest;

namespace {

class StateStress : public GraphTest {};

TEST_F(StateStress, SeeksFromAnotherThreadWhileTheHostPlaysAndStops)
{
    veltest::TempFile file(WaveFile(2, 16, 44100, RampPcm(44100 * 3)), ".wav");
    BuildWaveGraph(file.Path());
    const uint32_t handles = platctl_kernel_open_handles();
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        // The watcher's own reference, as the video texture's thread uses the graph's interfaces.
        for (int i = 0; !done; ++i) {
            LONGLONG to = (i * 370 % 2900) * kMs;
            seeking_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            LONG code = 0;
            events_->WaitForCompletion(0, &code);
            Sleep(3);
        }
    });
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        Render(round % 3 == 0 ? 150 : 50);
        if (round % 2) {
            ASSERT_TRUE(SUCCEEDED(control_->Pause()));
        }
        Render(20);
        ASSERT_EQ(control_->Stop(), S_OK);
        const LONGLONG position = Position();
        EXPECT_GE(position, 0);
        EXPECT_LE(position, 3 * UNITS);
    }
    done = true;
    watcher.join();
    EXPECT_EQ(platctl_kernel_open_handles(), handles);
}

TEST_F(StateStress, AGraphReleasedWhilePlayingStopsItsThreads)
{
    veltest::TempFile file(WaveFile(2, 16, 44100, RampPcm(44100 * 5)), ".wav");
    for (int round = 0; round < 5; ++round) {
        BuildWaveGraph(file.Path());
        ASSERT_EQ(control_->Run(), S_OK);
        Render(round * 30);
        // Everything released without a Stop: the graph stops itself on the way out.
        source_.Reset();
        parser_.Reset();
        renderer_.Reset();
        audio_.Reset();
        events_.Reset();
        seeking_.Reset();
        control_.Reset();
        graph_.Reset();
        EXPECT_EQ(platctl_dsound_live_objects(), 0u);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.Void()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, control_.Void()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaSeeking, seeking_.Void()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaEvent, events_.Void()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IBasicAudio, audio_.Void()), S_OK);
    }
}

} // namespace
