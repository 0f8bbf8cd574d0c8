// wave_parser_seeds <dir>: the seed corpus of the media graph's WAVE reader: every sample width it
// takes, the extensible header, extra chunks before and after the format, odd chunk sizes, a data
// chunk longer than the file and cut files.
#include "SeedCorpus.h"
#include "WavWriter.h"

#include <string>
#include <vector>

namespace {

fixtures::WavLayout Layout(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t frames)
{
    fixtures::WavLayout layout;
    layout.channels = channels;
    layout.bits = bits;
    layout.rate = rate;
    layout.data.resize(static_cast<size_t>(frames) * channels * bits / 8);
    for (size_t i = 0; i < layout.data.size(); ++i)
        layout.data[i] = static_cast<uint8_t>(i * 29 + 3);
    return layout;
}

} // namespace

int main(int argc, char** argv)
{
    fixtures::Seeds seeds;
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{6}})
        for (uint16_t bits : {uint16_t{8}, uint16_t{16}, uint16_t{24}, uint16_t{32}})
            seeds.emplace_back("pcm_c" + std::to_string(channels) + "_b" + std::to_string(bits),
                               fixtures::MakeWav(Layout(channels, bits, 22050, 64)));
    auto extensible = Layout(2, 16, 48000, 32);
    extensible.formatTag = 0xFFFE;
    extensible.fmtExtraBytes = 24;
    seeds.emplace_back("extensible", fixtures::MakeWav(extensible));
    auto chunks = Layout(1, 16, 8000, 40);
    chunks.chunksBeforeData = {{"LIST", {'I', 'N', 'F', 'O', 'x'}}, {"fact", {1, 0, 0, 0}}};
    seeds.emplace_back("odd_chunks", fixtures::MakeWav(chunks));
    auto longer = Layout(2, 16, 44100, 20);
    longer.overrideDataSize = true;
    longer.dataSize = 0xFFFFFFF0u;
    seeds.emplace_back("data_longer_than_file", fixtures::MakeWav(longer));
    const std::vector<uint8_t> whole = fixtures::MakeWav(Layout(2, 16, 44100, 16));
    for (size_t cut : {size_t{11}, size_t{20}, size_t{36}, size_t{43}})
        seeds.emplace_back("cut_" + std::to_string(cut), std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    return fixtures::WriteSeedCorpus(argc, argv, ".wav", seeds);
}
