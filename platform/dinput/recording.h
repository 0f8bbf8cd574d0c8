// recording.h - a recorded input session and its text form (recording_text.cpp), shared by the
// recorder (recorder.cpp) and the fuzz target of the reader.
//
// The text form, one item a line, so a recording can be read and edited by hand:
//   VEL input recording 1
//   controller <axes> <buttons> <hats> [name]     one line per controller, slots 0, 1, ... in order
//   <ms> key <usb usage> <0|1>
//   <ms> axis <slot> <axis> <-32768..32767>
//   <ms> button <slot> <button> <0|1>
//   <ms> hat <slot> <hat> <0..15>                 PLATCTL_HAT_* bits
// Times are milliseconds since the recording started and never decrease from line to line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::dinput {

struct RecordedController {
    int axes = 0;    // 0..16
    int buttons = 0; // 0..128
    int hats = 0;    // 0..4
    std::string name;
};

enum class InputKind : uint8_t { Key, Axis, Button, Hat };

struct InputEvent {
    uint32_t ms = 0;
    InputKind kind = InputKind::Key;
    int32_t slot = 0;  // controller slot (0 for keys)
    int32_t index = 0; // key usage, or axis / button / hat number
    int32_t value = 0; // pressed 0/1, axis position, hat bits
};

struct Recording {
    std::vector<RecordedController> controllers;
    std::vector<InputEvent> events;
};

// Limits the reader enforces (the control API's own ranges).
inline constexpr uint32_t kMaxKeyUsage = 511;
inline constexpr size_t kMaxRecordedControllers = 16;

std::string WriteRecording(const Recording& recording);
// Null for anything that is not a well-formed recording within the limits above.
std::optional<Recording> ReadRecording(std::string_view text);

} // namespace plat::dinput
