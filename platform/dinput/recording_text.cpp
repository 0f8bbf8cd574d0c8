// recording_text.cpp - the text form of a recorded input session (see recording.h).
#include "recording.h"

#include <charconv>
#include <cstdio>

namespace plat::dinput {

namespace {

// The first non-blank line must match this exactly, with no leading or trailing spaces. Otherwise
// ReadRecording returns null before reading anything else.
constexpr std::string_view kHeader = "VEL input recording 1";

// Splits off the next space-separated word of `line`.
std::string_view NextWord(std::string_view& line)
{
    // Only spaces separate words; a tab becomes part of a word. A rest of only spaces empties
    // `line` and yields an empty word, which Number rejects and ParseEvent's final check accepts.
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    // The space after the word stays in `line`; the next call's find_first_not_of skips it.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return word;
}

// A whole word as a number within [low, high].
bool Number(std::string_view word, int64_t low, int64_t high, int64_t& out)
{
    if (word.empty())
        return false;
    const char* end = word.data() + word.size();
    // from_chars accepts a leading '-' but not '+' or spaces. A value beyond int64_t gives an
    // error. `ptr == end` rejects trailing characters such as "12x".
    auto [ptr, error] = std::from_chars(word.data(), end, out);
    return error == std::errc() && ptr == end && out >= low && out <= high;
}

bool ParseController(std::string_view rest, RecordedController& c)
{
    int64_t axes, buttons, hats;
    if (!Number(NextWord(rest), 0, 16, axes) || !Number(NextWord(rest), 0, 128, buttons) ||
        !Number(NextWord(rest), 0, 4, hats))
        return false;
    c.axes = int(axes);
    c.buttons = int(buttons);
    c.hats = int(hats);
    // The name is everything after the hat count, minus leading spaces; inner and trailing spaces
    // are kept. For example, "controller 2 4 0  Pad 1" gives the name "Pad 1".
    const size_t start = rest.find_first_not_of(' ');
    c.name = start == std::string_view::npos ? std::string() : std::string(rest.substr(start));
    return true;
}

bool ParseEvent(std::string_view line, const std::vector<RecordedController>& controllers, InputEvent& e)
{
    int64_t ms, slot = 0, index, value;
    if (!Number(NextWord(line), 0, UINT32_MAX, ms))
        return false;
    e.ms = uint32_t(ms);
    const std::string_view kind = NextWord(line);
    if (kind == "key") {
        e.kind = InputKind::Key;
        if (!Number(NextWord(line), 0, kMaxKeyUsage, index) || !Number(NextWord(line), 0, 1, value))
            return false;
    } else {
        // With no controllers the upper bound is -1, so every non-key line fails here. That check
        // comes before `controllers` is indexed.
        if (!Number(NextWord(line), 0, int64_t(controllers.size()) - 1, slot))
            return false;
        const RecordedController& c = controllers[size_t(slot)];
        if (kind == "axis") {
            e.kind = InputKind::Axis;
            // A controller with no axes gives the range 0..-1, so no axis line can name it.
            // Buttons and hats work the same way.
            if (!Number(NextWord(line), 0, c.axes - 1, index) || !Number(NextWord(line), -32768, 32767, value))
                return false;
        } else if (kind == "button") {
            e.kind = InputKind::Button;
            if (!Number(NextWord(line), 0, c.buttons - 1, index) || !Number(NextWord(line), 0, 1, value))
                return false;
        } else if (kind == "hat") {
            e.kind = InputKind::Hat;
            if (!Number(NextWord(line), 0, c.hats - 1, index) || !Number(NextWord(line), 0, 15, value))
                return false;
        } else {
            return false;
        }
    }
    // Key events keep slot 0, matching the header's rule.
    e.slot = int32_t(slot);
    e.index = int32_t(index);
    e.value = int32_t(value);
    // A line with extra words after the value is rejected.
    return NextWord(line).empty(); // nothing after the value
}

} // namespace

std::string WriteRecording(const Recording& recording)
{
    std::string text(kHeader);
    text += '\n';
    char line[128];
    for (const RecordedController& c : recording.controllers) {
        std::snprintf(line, sizeof line, "controller %d %d %d", c.axes, c.buttons, c.hats);
        text += line;
        if (!c.name.empty())
            text += ' ' + c.name.substr(0, c.name.find('\n'));
        text += '\n';
    }
    static const char* const kNames[] = {"key", "axis", "button", "hat"};
    for (const InputEvent& e : recording.events) {
        if (e.kind == InputKind::Key)
            std::snprintf(line, sizeof line, "%u key %d %d\n", e.ms, e.index, e.value);
        else
            std::snprintf(line, sizeof line, "%u %s %d %d %d\n", e.ms, kNames[int(e.kind)], e.slot, e.index, e.value);
        text += line;
    }
    return text;
}

std::optional<Recording> ReadRecording(std::string_view text)
{
    Recording r;
    bool header = false, eventsBegun = false;
    uint32_t lastMs = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is consumed whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && line.back() == '\r') // line ends of any platform, all of them
            line.remove_suffix(1);
        if (line.find_first_not_of(' ') == std::string_view::npos)
            continue; // blank lines are allowed anywhere
        if (!header) {
            if (line != kHeader)
                return std::nullopt;
            header = true;
            continue;
        }
        std::string_view rest = line;
        if (NextWord(rest) == "controller") {
            RecordedController c;
            // Controller lines must all come before the first event. The seventeenth controller
            // line is rejected.
            if (eventsBegun || r.controllers.size() == kMaxRecordedControllers || !ParseController(rest, c))
                return std::nullopt;
            r.controllers.push_back(std::move(c));
            continue;
        }
        InputEvent e;
        // Events are checked only against controllers declared above them. Equal times pass: 10
        // then 10 is accepted, 10 then 9 is not.
        if (!ParseEvent(line, r.controllers, e) || e.ms < lastMs)
            return std::nullopt;
        eventsBegun = true;
        lastMs = e.ms;
        r.events.push_back(e);
    }
    // Empty text, or text of blank lines only, has no header and is rejected.
    if (!header)
        return std::nullopt;
    return r;
}

} // namespace plat::dinput
