// recording_test.cpp - a session's input recorded on the manual clock and replayed into the
// engine's input devices, as a game's own test would use it; the recording file's reader.
#include "DIFixture.h"
#include "TempFile.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

using veltest::Ref;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

veltest::TempFile TextFile(const std::string& text)
{
    return veltest::TempFile(std::vector<uint8_t>(text.begin(), text.end()), ".txt");
}

bool KeyDown(VEL::IDIInput* keyboard, uint8_t dik)
{
    uint8_t keys[256] = {};
    EXPECT_GE(keyboard->GetState(sizeof keys, keys), 0);
    return (keys[dik] & 0x80) != 0;
}

class RecordingTest : public DIPadTest {
protected:
    void TearDown() override
    {
        platctl_dinput_record_stop();
        platctl_dinput_replay_stop();
        platctl_clock_use_real();
        DIPadTest::TearDown();
    }
};

TEST_F(RecordingTest, RecordsKeysAndControllerChangesWithTheirTimesOnTheManualClock)
{
    platctl_clock_use_manual(7000);
    const int32_t pad = Attach(2, 4, 1, "Test pad");
    Ref<VEL::IDIInput> joystick(root->CreateJoystick(0));
    ASSERT_TRUE(joystick);
    // SDL reports an axis's resting value with its first movement after the controller opened;
    // move both axes once before the recording so that it holds real changes only.
    platctl_dinput_set_axis(pad, 0, 1000);
    platctl_dinput_set_axis(pad, 1, 1000);
    Read(joystick.get());
    platctl_dinput_set_axis(pad, 0, 0);
    platctl_dinput_set_axis(pad, 1, 0);
    Read(joystick.get());

    ASSERT_EQ(platctl_dinput_record_start(), 0);
    EXPECT_EQ(platctl_dinput_record_start(), -1) << "one recording at a time";
    platctl_clock_advance(40);
    ASSERT_EQ(platctl_dinput_key(4, 1), 0); // A down at 40 ms
    platctl_clock_advance(60);
    platctl_dinput_set_axis(pad, 1, -32768);
    platctl_dinput_set_button(pad, 2, 1);
    Read(joystick.get()); // the controller reports its changes when polled: 100 ms
    platctl_clock_advance(25);
    platctl_dinput_set_button(pad, 2, 0);
    platctl_dinput_set_hat(pad, 0, PLATCTL_HAT_UP | PLATCTL_HAT_RIGHT);
    Read(joystick.get());
    ASSERT_EQ(platctl_dinput_key(4, 0), 0); // A up at 125 ms
    EXPECT_EQ(platctl_dinput_record_stop(), 6u);
    platctl_dinput_key(5, 1); // after the stop: not recorded
    platctl_dinput_key(5, 0);
    EXPECT_EQ(platctl_dinput_recording_events(), 6u);

    veltest::TempFile file(std::vector<uint8_t>{}, ".txt");
    ASSERT_EQ(platctl_dinput_recording_save(file.Path().c_str()), 0);
    EXPECT_EQ(ReadText(file.Path()), "VEL input recording 1\n"
                                     "controller 2 4 1 Test pad\n"
                                     "40 key 4 1\n"
                                     "100 axis 0 1 -32768\n"
                                     "100 button 0 2 1\n"
                                     "125 button 0 2 0\n"
                                     "125 hat 0 0 3\n"
                                     "125 key 4 0\n");
}

TEST_F(RecordingTest, ReplayDeliversEachEventWhenTheClockReachesItsTime)
{
    const veltest::TempFile file = TextFile("VEL input recording 1\n"
               "controller 2 4 1 Replayed pad\n"
               "0 key 4 1\n"          // A (DirectInput 0x1E) down at once
               "50 axis 0 0 32767\n"  // X full right at 50 ms
               "50 button 0 3 1\n"
               "80 hat 0 0 4\n"       // hat down at 80 ms
               "120 key 4 0\n"
               "120 key 44 1\n");     // space (0x39) down, still held when the replay stops
    ASSERT_EQ(platctl_dinput_recording_load(file.Path().c_str()), 0);
    EXPECT_EQ(platctl_dinput_recording_events(), 6u);

    platctl_clock_use_manual(123456);
    ASSERT_EQ(platctl_dinput_replay_start(), 0);
    EXPECT_EQ(platctl_dinput_replay_start(), -1) << "one replay at a time";
    // The game opens its devices after the replay started: the recorded controller is there.
    Ref<VEL::IDIInput> keyboard(root->CreateKeyboard());
    Ref<VEL::IDIInput> joystick(root->CreateJoystick(0));
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(joystick);

    EXPECT_TRUE(KeyDown(keyboard.get(), 0x1E));
    platctl_clock_advance(49);
    DIJOYSTATE2 state = Read(joystick.get());
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(state.rgbButtons[3], 0);
    platctl_clock_advance(1);
    state = Read(joystick.get());
    EXPECT_EQ(state.lX, 1000);
    EXPECT_EQ(state.rgbButtons[3], 0x80);
    EXPECT_EQ(state.rgdwPOV[0], 0xFFFFFFFFu);
    platctl_clock_advance(30);
    EXPECT_EQ(Read(joystick.get()).rgdwPOV[0], 18000u);
    EXPECT_FALSE(platctl_dinput_replay_done());
    platctl_clock_advance(40);
    EXPECT_FALSE(KeyDown(keyboard.get(), 0x1E));
    EXPECT_TRUE(KeyDown(keyboard.get(), 0x39));
    EXPECT_TRUE(platctl_dinput_replay_done());

    platctl_dinput_replay_stop();
    EXPECT_FALSE(KeyDown(keyboard.get(), 0x39)) << "a key the replay held goes up when it stops";
    EXPECT_LT(joystick->Poll(), 0) << "the replay's controller is unplugged when it stops";
}

TEST_F(RecordingTest, RecordedSessionReplaysIntoTheSameStates)
{
    platctl_clock_use_manual(0);
    const int32_t pad = Attach(3, 2, 0);
    std::vector<std::pair<int32_t, uint8_t>> seen; // X axis and button 1 at each frame
    {
        Ref<VEL::IDIInput> joystick(root->CreateJoystick(0));
        Read(joystick.get());
        ASSERT_EQ(platctl_dinput_record_start(), 0);
        for (int frame = 0; frame < 12; ++frame) {
            platctl_dinput_set_axis(pad, 0, int16_t(frame * 5000 - 30000));
            platctl_dinput_set_button(pad, 1, frame % 3 == 0);
            const DIJOYSTATE2 state = Read(joystick.get());
            seen.emplace_back(state.lX, state.rgbButtons[1]);
            platctl_clock_advance(16);
        }
        platctl_dinput_record_stop();
    }
    platctl_dinput_detach_controller(pad);

    platctl_clock_set(999);
    ASSERT_EQ(platctl_dinput_replay_start(), 0);
    Ref<VEL::IDIInput> joystick(root->CreateJoystick(0));
    ASSERT_TRUE(joystick);
    for (int frame = 0; frame < 12; ++frame) {
        const DIJOYSTATE2 state = Read(joystick.get());
        EXPECT_EQ(state.lX, seen[frame].first) << "frame " << frame;
        EXPECT_EQ(state.rgbButtons[1], seen[frame].second) << "frame " << frame;
        platctl_clock_advance(16);
    }
    EXPECT_TRUE(platctl_dinput_replay_done());
}

TEST_F(RecordingTest, MalformedFilesAreRefusedAndTheCurrentRecordingKept)
{
    const veltest::TempFile good = TextFile("VEL input recording 1\r\n\r\n10 key 30 1\r\n");
    ASSERT_EQ(platctl_dinput_recording_load(good.Path().c_str()), 0) << "CR LF line ends and blank lines";
    const char* const bad[] = {
        "",                                                       // no header
        "VEL input recording 2\n",                                // unknown version
        "VEL input recording 1\n10 key 512 1\n",                  // usage out of range
        "VEL input recording 1\n10 key 4 2\n",                    // neither up nor down
        "VEL input recording 1\n10 key 4 1 extra\n",              // trailing words
        "VEL input recording 1\n20 key 4 1\n10 key 4 0\n",        // time going back
        "VEL input recording 1\n10 axis 0 0 5\n",                 // no such controller
        "VEL input recording 1\ncontroller 2 1 0\n10 axis 0 2 5\n",      // no such axis
        "VEL input recording 1\ncontroller 2 1 0\n10 axis 0 0 40000\n",  // axis value out of range
        "VEL input recording 1\ncontroller 2 1 1\n10 hat 0 0 16\n",      // hat bits out of range
        "VEL input recording 1\ncontroller 17 1 0\n",                    // too many axes
        "VEL input recording 1\n10 key 4 1\ncontroller 1 1 0\n",         // controller after events
        "VEL input recording 1\n-5 key 4 1\n",                           // negative time
        "VEL input recording 1\n4294967296 key 4 1\n",                   // time past 32 bits
        "VEL input recording 1\n10 jump 4 1\n",                          // unknown kind
    };
    for (const char* text : bad) {
        const veltest::TempFile file = TextFile(text);
        EXPECT_EQ(platctl_dinput_recording_load(file.Path().c_str()), -1) << text;
        EXPECT_EQ(platctl_dinput_recording_events(), 1u) << text;
    }
    // Every carriage return before a line end goes with it: a controller's name keeps none, so
    // the recording saves as it loaded.
    {
        const veltest::TempFile crs = TextFile("VEL input recording 1\ncontroller 2 1 0 Pad\r\r\r\n5 key 4 1\n");
        ASSERT_EQ(platctl_dinput_recording_load(crs.Path().c_str()), 0);
        const veltest::TempFile saved = TextFile("");
        ASSERT_EQ(platctl_dinput_recording_save(saved.Path().c_str()), 0);
        std::ifstream in(saved.Path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "VEL input recording 1\ncontroller 2 1 0 Pad\n5 key 4 1\n");
        ASSERT_EQ(platctl_dinput_recording_load(good.Path().c_str()), 0);
    }
    EXPECT_EQ(platctl_dinput_recording_load("/nonexistent/recording.txt"), -1);
    EXPECT_EQ(platctl_dinput_recording_load(nullptr), -1);
    EXPECT_EQ(platctl_dinput_recording_save("/nonexistent/dir/recording.txt"), -1);
}

} // namespace
