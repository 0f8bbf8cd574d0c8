// recorder.cpp - recording a session's input and replaying it (the control API's
// platctl_dinput_record_* and platctl_dinput_replay_*).
//
// Recording watches SDL's event queue: every key press and release (repeats left out) and every
// controller axis, button and hat change that reaches the process, real or injected, stamped
// with timeGetTime (the manual clock when a test uses one) since the start. Controllers take
// slots in the order their first event arrives. SDL reports changes only of controllers someone
// has opened, which every input device does.
//
// Replay attaches one virtual controller per recorded slot, then delivers each event through
// the same injection calls a test would make once timeGetTime has reached its time after the
// replay's start. Due events are delivered by every input device's state read and poll (before
// the device takes its lock), and by platctl_dinput_replay_pump.
//
// Threads: the event watch runs on whichever thread queues an event, under SDL's watcher lock;
// it takes only recordLock, and no SDL call that registers watches is made under recordLock.
// Replay takes replayLock only to pick the due events and delivers them unlocked, since delivery
// queues events (and so may enter the watch).
#include "recording.h"
#include "source.h"

#include "control_dinput.h"
#include "win_kernel.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace plat::dinput {

namespace {

struct RecorderState {
    std::mutex controlLock; // serialises starting and stopping a recording; never taken by the watch

    std::mutex recordLock;
    bool recording = false;              // guarded by recordLock
    uint32_t recordStart = 0;            // guarded by recordLock: timeGetTime at the start
    std::map<SDL_JoystickID, int32_t> slots; // guarded by recordLock: instance id -> slot
    Recording taken;                     // guarded by recordLock: the current recording

    std::mutex replayLock;
    bool replaying = false;              // guarded by replayLock
    uint32_t replayStart = 0;            // guarded by replayLock
    size_t next = 0;                     // guarded by replayLock: first event not yet delivered
    Recording playing;                   // guarded by replayLock: a copy, so recording may go on
    std::vector<int32_t> controllers;    // guarded by replayLock: virtual controller per slot
    bool keysDown[kMaxKeyUsage + 1] = {}; // guarded by replayLock: keys the replay holds down
};

// Lives for the whole process: SDL may call the watch until SDL_Quit.
RecorderState& State()
{
    static RecorderState* state = new RecorderState;
    return *state;
}

// recordLock held. The slot of a controller, given one on its first event.
int32_t SlotOf(RecorderState& s, SDL_JoystickID id)
{
    auto it = s.slots.find(id);
    if (it != s.slots.end())
        return it->second;
    if (s.taken.controllers.size() == kMaxRecordedControllers)
        return -1;
    RecordedController c;
    if (SDL_Joystick* joystick = SDL_JoystickFromInstanceID(id)) {
        c.axes = std::min(SDL_JoystickNumAxes(joystick), 16);
        c.buttons = std::min(SDL_JoystickNumButtons(joystick), 128);
        c.hats = std::min(SDL_JoystickNumHats(joystick), 4);
        if (const char* name = SDL_JoystickName(joystick))
            c.name = name;
    }
    const auto slot = int32_t(s.taken.controllers.size());
    s.taken.controllers.push_back(c);
    s.slots[id] = slot;
    return slot;
}

int SDLCALL OnEvent(void*, SDL_Event* event)
{
    RecorderState& s = State();
    std::lock_guard<std::mutex> hold(s.recordLock);
    if (!s.recording)
        return 1;
    InputEvent e;
    e.ms = timeGetTime() - s.recordStart;
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (event->key.repeat || uint32_t(event->key.keysym.scancode) > kMaxKeyUsage)
            return 1;
        e.kind = InputKind::Key;
        e.index = event->key.keysym.scancode;
        e.value = event->type == SDL_KEYDOWN;
        break;
    case SDL_JOYAXISMOTION:
        e.kind = InputKind::Axis;
        e.slot = SlotOf(s, event->jaxis.which);
        e.index = event->jaxis.axis;
        e.value = event->jaxis.value;
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        e.kind = InputKind::Button;
        e.slot = SlotOf(s, event->jbutton.which);
        e.index = event->jbutton.button;
        e.value = event->jbutton.state == SDL_PRESSED;
        break;
    case SDL_JOYHATMOTION:
        e.kind = InputKind::Hat;
        e.slot = SlotOf(s, event->jhat.which);
        e.index = event->jhat.hat;
        e.value = event->jhat.value & 0x0F;
        break;
    default:
        return 1;
    }
    if (e.slot < 0)
        return 1;
    // The recording's times never go back, even if the manual clock is set back meanwhile.
    if (!s.taken.events.empty() && int32_t(e.ms - s.taken.events.back().ms) < 0)
        e.ms = s.taken.events.back().ms;
    s.taken.events.push_back(e);
    return 1;
}

void Deliver(const InputEvent& e, const std::vector<int32_t>& controllers)
{
    switch (e.kind) {
    case InputKind::Key:
        platctl_dinput_key(uint32_t(e.index), e.value);
        break;
    case InputKind::Axis:
        platctl_dinput_set_axis(controllers[size_t(e.slot)], e.index, int16_t(e.value));
        break;
    case InputKind::Button:
        platctl_dinput_set_button(controllers[size_t(e.slot)], e.index, e.value);
        break;
    case InputKind::Hat:
        platctl_dinput_set_hat(controllers[size_t(e.slot)], e.index, uint8_t(e.value));
        break;
    }
}

} // namespace

uint32_t ReplayPump()
{
    RecorderState& s = State();
    std::vector<InputEvent> due;
    std::vector<int32_t> controllers;
    {
        std::lock_guard<std::mutex> hold(s.replayLock);
        if (!s.replaying)
            return 0;
        const uint32_t elapsed = timeGetTime() - s.replayStart;
        while (s.next < s.playing.events.size() && s.playing.events[s.next].ms <= elapsed) {
            const InputEvent& e = s.playing.events[s.next++];
            if (e.kind == InputKind::Key)
                s.keysDown[e.index] = e.value != 0;
            due.push_back(e);
        }
        controllers = s.controllers;
    }
    for (const InputEvent& e : due)
        Deliver(e, controllers);
    return uint32_t(due.size());
}

} // namespace plat::dinput

using plat::dinput::InputKind;
using plat::dinput::State;

PLATCTL_API int platctl_dinput_record_start(void)
{
    auto& s = State();
    std::lock_guard<std::mutex> control(s.controlLock);
    {
        std::lock_guard<std::mutex> hold(s.recordLock);
        if (s.recording)
            return -1;
    }
    // SDL's event queue runs while recording (counted). The watch is registered afresh: a host's
    // SDL_Quit since the last recording dropped every watch. Neither SDL call is made under
    // recordLock, which the watch takes while SDL holds its watcher lock.
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0)
        return -1;
    SDL_DelEventWatch(plat::dinput::OnEvent, nullptr);
    SDL_AddEventWatch(plat::dinput::OnEvent, nullptr);
    std::lock_guard<std::mutex> hold(s.recordLock);
    s.taken = {};
    s.slots.clear();
    s.recordStart = timeGetTime();
    s.recording = true;
    return 0;
}

PLATCTL_API uint32_t platctl_dinput_record_stop(void)
{
    auto& s = State();
    std::lock_guard<std::mutex> control(s.controlLock);
    bool wasRecording;
    uint32_t events;
    {
        std::lock_guard<std::mutex> hold(s.recordLock);
        wasRecording = s.recording;
        s.recording = false;
        events = uint32_t(s.taken.events.size());
    }
    if (wasRecording) {
        SDL_DelEventWatch(plat::dinput::OnEvent, nullptr);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    return events;
}

PLATCTL_API uint32_t platctl_dinput_recording_events(void)
{
    auto& s = State();
    std::lock_guard<std::mutex> hold(s.recordLock);
    return uint32_t(s.taken.events.size());
}

PLATCTL_API int platctl_dinput_recording_save(const char* path)
{
    if (!path)
        return -1;
    std::string text;
    {
        auto& s = State();
        std::lock_guard<std::mutex> hold(s.recordLock);
        text = plat::dinput::WriteRecording(s.taken);
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return -1;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written ? 0 : -1;
}

PLATCTL_API int platctl_dinput_recording_load(const char* path)
{
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return -1;
    std::string text;
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0 && text.size() < (64u << 20))
        text.append(block, got);
    std::fclose(f);
    std::optional<plat::dinput::Recording> recording = plat::dinput::ReadRecording(text);
    if (!recording)
        return -1;
    auto& s = State();
    std::lock_guard<std::mutex> hold(s.recordLock);
    if (s.recording)
        return -1;
    s.taken = std::move(*recording);
    s.slots.clear();
    return 0;
}

PLATCTL_API int platctl_dinput_replay_start(void)
{
    auto& s = State();
    plat::dinput::Recording copy;
    {
        std::lock_guard<std::mutex> hold(s.recordLock);
        copy = s.taken;
    }
    std::lock_guard<std::mutex> hold(s.replayLock);
    if (s.replaying)
        return -1;
    std::vector<int32_t> controllers;
    for (const plat::dinput::RecordedController& c : copy.controllers) {
        const int32_t id = platctl_dinput_attach_controller(c.axes, c.buttons, c.hats,
                                                            c.name.empty() ? nullptr : c.name.c_str());
        if (id < 0) {
            for (int32_t attached : controllers)
                platctl_dinput_detach_controller(attached);
            return -1;
        }
        controllers.push_back(id);
    }
    s.playing = std::move(copy);
    s.controllers = std::move(controllers);
    s.next = 0;
    std::fill(std::begin(s.keysDown), std::end(s.keysDown), false);
    s.replayStart = timeGetTime();
    s.replaying = true;
    return 0;
}

PLATCTL_API uint32_t platctl_dinput_replay_pump(void) { return plat::dinput::ReplayPump(); }

PLATCTL_API int platctl_dinput_replay_done(void)
{
    auto& s = State();
    std::lock_guard<std::mutex> hold(s.replayLock);
    return !s.replaying || s.next == s.playing.events.size();
}

PLATCTL_API void platctl_dinput_replay_stop(void)
{
    auto& s = State();
    std::vector<uint32_t> held;
    std::vector<int32_t> controllers;
    {
        std::lock_guard<std::mutex> hold(s.replayLock);
        if (!s.replaying)
            return;
        s.replaying = false;
        for (uint32_t usage = 0; usage <= plat::dinput::kMaxKeyUsage; ++usage)
            if (s.keysDown[usage])
                held.push_back(usage);
        controllers.swap(s.controllers);
    }
    // Nothing stays pressed after the replay: held keys go up, its controllers are unplugged.
    for (uint32_t usage : held)
        platctl_dinput_key(usage, 0);
    for (int32_t id : controllers)
        platctl_dinput_detach_controller(id);
}
