/*
 * Makes and reads reference images with ImageMagick's convert, run through the shell on temporary
 * files, with binary PAM as the lossless format both ways. ConvertWithImageMagick writes a MakePam
 * file to a temporary .pam, and RunConvert runs convert and reads back its output.
 * DecodeWithImageMagick asks convert for 8-bit sRGB PAM and hands it to ParsePam. A failed run, an
 * empty output or a refused header gives an empty optional.
 */
#include "ImageMagick.h"

#include "TempFile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace veltest {

namespace {

// Wraps s in single quotes for the shell, and each quote inside becomes '\'' (close, escaped
// quote, reopen). So it's becomes 'it'\''s', and no character of a path or option is read by the
// shell.
std::string Quote(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

bool ImageMagickAvailable()
{
    static const bool available = std::system("command -v convert >/dev/null 2>&1") == 0;
    return available;
}

std::vector<uint8_t> MakePam(int32_t width, int32_t height, const std::vector<uint32_t>& argb)
{
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    for (uint32_t p : argb) {
        // Bytes go out as R, G, B, A: 0x80FF2010 becomes FF 20 10 80.
        out.push_back(static_cast<uint8_t>(p >> 16));
        out.push_back(static_cast<uint8_t>(p >> 8));
        out.push_back(static_cast<uint8_t>(p));
        out.push_back(static_cast<uint8_t>(p >> 24));
    }
    return out;
}

namespace {

std::optional<std::vector<uint8_t>> RunConvert(const std::string& input, const std::vector<std::string>& options,
                                               const std::string& output)
{
    // For "PAM:out.pam" the prefix "PAM:" is kept for convert and the suffix ".pam" goes to the
    // temporary target. Only the format and suffix of output are used, never its file name.
    const size_t colon = output.rfind(':');
    const std::string prefix = colon == std::string::npos ? "" : output.substr(0, colon + 1);
    const std::string name = colon == std::string::npos ? output : output.substr(colon + 1);
    const size_t dot = name.rfind('.');
    const TempFile target({}, dot == std::string::npos ? "" : name.substr(dot));

    std::string command = "convert " + Quote(input);
    for (const std::string& option : options)
        command += " " + Quote(option);
    command += " " + Quote(prefix + target.Path()) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    std::ifstream in(target.Path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<DecodedImage> ParsePam(const std::vector<uint8_t>& pam)
{
    // Header lines "KEY value" up to ENDHDR.
    size_t at = 0;
    int width = 0, height = 0, depth = 0, maxval = 0;
    auto line = [&]() {
        std::string s;
        while (at < pam.size() && pam[at] != '\n')
            s += char(pam[at++]);
        ++at;
        return s;
    };
    if (line() != "P7")
        return std::nullopt;
    for (;;) {
        if (at >= pam.size())
            return std::nullopt;
        const std::string s = line();
        if (s == "ENDHDR")
            break;
        // Each line is tried against the four keys in turn. Lines such as TUPLTYPE match none and
        // are skipped, and a repeated key keeps its last value.
        if (std::sscanf(s.c_str(), "WIDTH %d", &width) == 1 || std::sscanf(s.c_str(), "HEIGHT %d", &height) == 1 ||
            std::sscanf(s.c_str(), "DEPTH %d", &depth) == 1 || std::sscanf(s.c_str(), "MAXVAL %d", &maxval) == 1)
            continue;
    }
    // Only 8-bit samples with 1 to 4 channels pass, and the data after ENDHDR must hold at least
    // width x height x depth bytes.
    if (width <= 0 || height <= 0 || depth < 1 || depth > 4 || maxval != 255 ||
        pam.size() - at < size_t(width) * height * depth)
        return std::nullopt;
    DecodedImage image{width, height, {}};
    for (size_t i = 0; i < size_t(width) * height; ++i, at += depth) {
        const uint8_t* p = &pam[at];
        // Grey (depth 1 or 2) fills all three colour channels, and alpha is 255 unless depth 2 or
        // 4 supplies it: depth 2 bytes 40 C0 give 0xC0404040.
        const uint32_t r = p[0], g = depth >= 3 ? p[1] : p[0], b = depth >= 3 ? p[2] : p[0];
        const uint32_t a = depth == 2 ? p[1] : depth == 4 ? p[3] : 255;
        image.argb.push_back(a << 24 | r << 16 | g << 8 | b);
    }
    return image;
}

std::optional<DecodedImage> DecodeWithImageMagick(const std::vector<uint8_t>& file, const std::string& suffix)
{
    const TempFile source(file, suffix);
    const auto pam = RunConvert(source.Path() + "[0]", {"-colorspace", "sRGB", "-depth", "8"}, "PAM:out.pam");
    if (!pam)
        return std::nullopt;
    return ParsePam(*pam);
}

std::optional<std::vector<uint8_t>> ConvertWithImageMagick(const std::vector<uint8_t>& pam,
                                                           const std::vector<std::string>& options,
                                                           const std::string& output)
{
    const TempFile source(pam, ".pam");
    return RunConvert(source.Path(), options, output);
}

} // namespace veltest
