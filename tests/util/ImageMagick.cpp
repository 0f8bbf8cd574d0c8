#include "ImageMagick.h"

#include "TempFile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace veltest {

namespace {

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
        out.push_back(static_cast<uint8_t>(p >> 16));
        out.push_back(static_cast<uint8_t>(p >> 8));
        out.push_back(static_cast<uint8_t>(p));
        out.push_back(static_cast<uint8_t>(p >> 24));
    }
    return out;
}

std::optional<std::vector<uint8_t>> ConvertWithImageMagick(const std::vector<uint8_t>& pam,
                                                           const std::vector<std::string>& options,
                                                           const std::string& output)
{
    const TempFile source(pam, ".pam");
    const size_t colon = output.rfind(':');
    const std::string prefix = colon == std::string::npos ? "" : output.substr(0, colon + 1);
    const std::string name = colon == std::string::npos ? output : output.substr(colon + 1);
    const size_t dot = name.rfind('.');
    const TempFile target({}, dot == std::string::npos ? "" : name.substr(dot));

    std::string command = "convert " + Quote(source.Path());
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

} // namespace veltest
