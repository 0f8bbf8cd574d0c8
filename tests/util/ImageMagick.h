// ImageMagick.h - image files as a widely used tool writes them, made at test time with
// ImageMagick's `convert` (installed by the set-up for the tests only). Tests that need it skip
// with a reason when the program is missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltest {

// True when `convert` can be run.
bool ImageMagickAvailable();

// A binary PAM file (P7, RGB_ALPHA, 8 bits a channel) of width x height pixels given as
// 0xAARRGGBB, top row first: the lossless source handed to `convert`.
std::vector<uint8_t> MakePam(int32_t width, int32_t height, const std::vector<uint32_t>& argb);

// Runs `convert <source.pam> <options...> <output>` and returns the file written, or nothing
// when the run failed. output is ImageMagick's output name, e.g. "BMP3:out.bmp" or
// "PNG48:out.png"; the part after the last colon only names the file and its suffix.
std::optional<std::vector<uint8_t>> ConvertWithImageMagick(const std::vector<uint8_t>& pam,
                                                           const std::vector<std::string>& options,
                                                           const std::string& output);

} // namespace veltest
