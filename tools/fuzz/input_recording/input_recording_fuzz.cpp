// input_recording_fuzz: ReadRecording over arbitrary bytes. A recording it accepts must come
// back unchanged through WriteRecording and ReadRecording.
#include "recording.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<plat::dinput::Recording> recording = plat::dinput::ReadRecording(text);
    if (!recording)
        return 0;
    const std::string written = plat::dinput::WriteRecording(*recording);
    std::optional<plat::dinput::Recording> again = plat::dinput::ReadRecording(written);
    if (!again || plat::dinput::WriteRecording(*again) != written)
        std::abort();
    return 0;
}
