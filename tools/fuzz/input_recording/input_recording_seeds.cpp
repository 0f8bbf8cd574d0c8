// input_recording_seeds <dir>: recorded input sessions, well-formed and nearly so.
#include "SeedCorpus.h"

#include <string>

int main(int argc, char** argv)
{
    // Seed files are the raw bytes of the text.
    auto seed = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const std::string header = "VEL input recording 1\n";
    // Past the well-formed cases come CRLF line ends with blank or space-only lines, a time that
    // goes backwards, and values at type limits: the largest 32-bit time and the 16-bit axis
    // extremes.
    fixtures::Seeds seeds = {
        {"empty_recording", seed(header)},
        {"keys", seed(header + "0 key 4 1\n16 key 4 0\n16 key 44 1\n900 key 44 0\n")},
        {"controller", seed(header + "controller 6 16 1 Pad one\ncontroller 2 2 0\n0 axis 0 5 -32768\n"
                                     "10 button 1 1 1\n20 hat 0 0 9\n20 axis 1 1 32767\n")},
        {"crlf_blank_lines", seed("VEL input recording 1\r\n\r\n5 key 30 1\r\n  \r\n7 key 30 0\r\n")},
        {"time_back", seed(header + "20 key 4 1\n10 key 4 0\n")},
        {"out_of_range", seed(header + "controller 16 128 4\n4294967295 hat 0 3 15\n1 axis 0 16 0\n")},
    };
    // Files are written with a .txt extension.
    return fixtures::WriteSeedCorpus(argc, argv, ".txt", seeds);
}
