// golden_bmp_fuzz: ReadBmp over arbitrary bytes; a picture it accepts must come back unchanged
// through WriteBmp and ReadBmp.
#include "bmp_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<plat::golden::Picture> picture = plat::golden::ReadBmp(data, size);
    if (!picture)
        return 0;
    if (picture->pixels.size() != size_t(picture->width) * picture->height)
        std::abort();
    const std::vector<uint8_t> written = plat::golden::WriteBmp(picture->pixels.data(), picture->width, picture->height);
    std::optional<plat::golden::Picture> again = plat::golden::ReadBmp(written.data(), written.size());
    if (!again || again->pixels != picture->pixels)
        std::abort();
    return 0;
}
