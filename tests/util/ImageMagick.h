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

struct DecodedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> argb; // 0xAARRGGBB, top row first
};

// Parses a binary PAM file of 8-bit samples (1 to 4 channels: grey, grey + alpha, RGB, RGBA).
std::optional<DecodedImage> ParsePam(const std::vector<uint8_t>& pam);

// ImageMagick's own reading of a file (first frame), as 8-bit RGBA: a reference picture.
// suffix names the file's format for the tool, e.g. ".png".
std::optional<DecodedImage> DecodeWithImageMagick(const std::vector<uint8_t>& file, const std::string& suffix);

} // namespace veltest
