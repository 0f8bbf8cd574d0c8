// Messages that reach the window before any thread has asked for messages wait in the queue of the
// thread that retrieves first. Each case runs in a process of its own (CTest runs every test
// separately), so no earlier retrieval has made this thread the event thread.
#include "EngineLibrary.h"
#include "control_user.h"
#include "win_user.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <thread>

using namespace VEL;

namespace {

// Fails the process instead of letting a wait that never returns run into the CTest timeout.
class Watchdog {
public:
    explicit Watchdog(const char* what)
        : thread_([this, what] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (!done_.load()) {
                  if (std::chrono::steady_clock::now() > deadline) {
                      std::fprintf(stderr, "%s did not return\n", what);
                      std::_Exit(1);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~Watchdog()
    {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct EarlyEvent {
    const char* name;
    SDL_EventType type; // 0: a registered user event
};

void PrintTo(const EarlyEvent& event, std::ostream* out) { *out << event.name; }

class EarlyMessage : public ::testing::TestWithParam<EarlyEvent> {};

TEST_P(EarlyMessage, WaitWithMessagesReturnsForAnEventThatCameFirst)
{
    veltest::EngineLibrary lib("VELWin6");
    ASSERT_TRUE(lib.Loaded()) << lib.Error();
    IVELWin* root = lib.CreateRoot<IVELWin>();
    ASSERT_NE(root, nullptr);

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("early", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); // only the event under test waits

    SDL_Event event{};
    if (GetParam().type == 0) {
        event.type = SDL_RegisterEvents(1);
        event.user.code = 5;
    } else if (GetParam().type == SDL_KEYDOWN) {
        event.type = SDL_KEYDOWN;
        event.key.windowID = SDL_GetWindowID(window);
        event.key.keysym.sym = SDLK_a;
        event.key.keysym.scancode = SDL_SCANCODE_A;
    } else {
        event.type = GetParam().type;
    }
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();

    {
        Watchdog watchdog("WaitWithMessages(0)");
        root->WaitWithMessages(0);
    }
    EXPECT_EQ(platctl_user_queued_messages(GetCurrentThreadId()), 0u) << "one message for the one event";

    // The host still finds its event in SDL's queue.
    bool seen = false;
    SDL_Event polled;
    while (SDL_PollEvent(&polled))
        seen = seen || polled.type == event.type;
    EXPECT_TRUE(seen);

    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_EQ(root->Release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Events, EarlyMessage,
                         ::testing::Values(EarlyEvent{"Key", SDL_KEYDOWN}, EarlyEvent{"Quit", SDL_QUIT},
                                           EarlyEvent{"User", static_cast<SDL_EventType>(0)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
