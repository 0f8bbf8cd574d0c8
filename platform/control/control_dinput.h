/* control_dinput.h - control of the input facility (libplat_dinput.so).
 *
 * Virtual game controllers are SDL virtual joysticks: they appear to the input devices exactly as
 * a controller plugged in at that moment would, and disappear as if unplugged. Key events are
 * pushed onto SDL's event queue as a keyboard would deliver them, so they take the real path into
 * the keyboard state (and reach the host's own event loop too).
 * All functions may be called from any thread. */
#pragma once

#include "control_kernel.h"

#include <stdint.h>

/* Hat directions, combined for the diagonals (up | right is north-east). */
enum {
    PLATCTL_HAT_CENTERED = 0x0,
    PLATCTL_HAT_UP = 0x1,
    PLATCTL_HAT_RIGHT = 0x2,
    PLATCTL_HAT_DOWN = 0x4,
    PLATCTL_HAT_LEFT = 0x8
};

/* Attaches a virtual controller with the given numbers of axes (0..16), buttons (0..128) and hats
 * (0..4), all at rest (axes 0, buttons up, hats centred). `name` may be null. Returns the
 * controller's id (>= 0), or -1 when the counts are out of range or SDL cannot attach it. */
PLATCTL_API int32_t platctl_dinput_attach_controller(int axes, int buttons, int hats, const char* name);
/* Unplugs a virtual controller attached here. Returns 0, or -1 for an unknown id. */
PLATCTL_API int platctl_dinput_detach_controller(int32_t controller);
/* Unplugs every virtual controller attached here. */
PLATCTL_API void platctl_dinput_detach_all_controllers(void);

/* Move a virtual controller's axis (-32768 full deflection one way, 0 centre, 32767 the other),
 * press or release a button, point a hat (PLATCTL_HAT_* combination). The device sees the change
 * at its next Poll or state read. Return 0, or -1 for an unknown id or index. */
PLATCTL_API int platctl_dinput_set_axis(int32_t controller, int axis, int16_t value);
PLATCTL_API int platctl_dinput_set_button(int32_t controller, int button, int pressed);
PLATCTL_API int platctl_dinput_set_hat(int32_t controller, int hat, uint8_t directions);

/* Pushes a key-down (pressed != 0) or key-up event for the key at USB HID keyboard usage
 * `usage` (the SDL scancode: 4 is A, 41 Escape, 224 left Control...). Returns 0, or -1 when the
 * usage is out of range (0..511) or the event could not be queued. */
PLATCTL_API int platctl_dinput_key(uint32_t usage, int pressed);

/* DirectInput objects and devices alive in this process: lets tests prove that nothing leaked. */
PLATCTL_API uint32_t platctl_dinput_live_objects(void);

/* --- recording and replaying a session's input -------------------------------------------------
 *
 * Recording keeps every key press and release (repeats left out) and every controller axis,
 * button and hat change that reaches the process, from a real keyboard and controllers or
 * injected above, each with its time on timeGetTime (the manual clock when one is in use) since
 * the recording started. Controllers are numbered in the order their first change arrives and
 * keep their shape (axes, buttons, hats, name). Only controllers that an input device (or
 * anything else) has opened report changes.
 *
 * Replay attaches one virtual controller of the recorded shape per recorded controller, then
 * delivers each event through the injection calls above once timeGetTime has advanced by the
 * event's time since the replay started. Input devices deliver what is due before each state
 * read and poll, so a game's own loop sees every event at its recorded time; a host that reads
 * SDL's events only calls platctl_dinput_replay_pump each frame. Start the replay before the game
 * opens its controllers, so it finds the virtual ones.
 *
 * The recording is kept in the process (one at a time) and may be saved to and loaded from a
 * text file of one event a line, readable and editable by hand:
 *   VEL input recording 1
 *   controller 6 16 1 Pad                 axes, buttons, hats, name (controller 0, 1, ... in order)
 *   120 key 44 1                          ms, key, USB usage (44 space), 1 down / 0 up
 *   250 axis 0 1 -32768                   ms, axis, controller, axis, value
 *   250 button 0 3 1                      ms, button, controller, button, 1 down / 0 up
 *   300 hat 0 0 2                         ms, hat, controller, hat, PLATCTL_HAT_* bits
 */

/* Starts a new recording (the previous one is dropped). 0, or -1 while already recording or when
 * SDL's event queue cannot start. */
PLATCTL_API int platctl_dinput_record_start(void);
/* Stops recording and keeps the recording; returns its number of events. */
PLATCTL_API uint32_t platctl_dinput_record_stop(void);
/* Events in the current recording (also while recording). */
PLATCTL_API uint32_t platctl_dinput_recording_events(void);
/* Writes the current recording to `path`. 0, or -1 when the file cannot be written. */
PLATCTL_API int platctl_dinput_recording_save(const char* path);
/* Makes the recording in `path` the current one. 0, or -1 when the file cannot be read, is not a
 * well-formed recording (values out of the ranges above, times going back), or a recording is
 * running; the current recording is unchanged then. */
PLATCTL_API int platctl_dinput_recording_load(const char* path);

/* Starts replaying the current recording from its beginning, at the clock's present time.
 * 0, or -1 while a replay runs or when its controllers cannot be attached. */
PLATCTL_API int platctl_dinput_replay_start(void);
/* Delivers the events that are due; returns how many. */
PLATCTL_API uint32_t platctl_dinput_replay_pump(void);
/* 1 once every event has been delivered (or no replay runs), else 0. */
PLATCTL_API int platctl_dinput_replay_done(void);
/* Ends the replay: keys it still holds down go up and its virtual controllers are unplugged. */
PLATCTL_API void platctl_dinput_replay_stop(void);
