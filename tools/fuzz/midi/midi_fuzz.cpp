// midi_fuzz: MidiFile::Parse over the input; whatever parses must hold events in time order,
// within the duration, each a channel message.
#include "midi_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace plat::dshow::media;
    auto file = MidiFile::Parse(data, size);
    if (!file)
        return 0;
    int64_t last = 0;
    for (const MidiEvent& event : file->Events()) {
        if (event.time < last || event.time > file->Duration() || event.status < 0x80 || event.status >= 0xF0 ||
            event.data1 >= 0x80 || event.data2 >= 0x80)
            std::abort();
        last = event.time;
    }
    for (int64_t time : {int64_t{0}, file->Duration() / 2, file->Duration(), file->Duration() + 1})
        if (file->EventAt(time) > file->Events().size())
            std::abort();
    return 0;
}
