// demux_seeds <dir>: the demuxer fuzz seed corpus: a few frames of every container and codec the
// fixtures use, at a tiny size, and each cut short.
#include "MediaWriter.h"
#include "SeedCorpus.h"

#include <fstream>
#include <iterator>

using namespace fixtures::media;

namespace {

// Builds the demuxer seeds by encoding. Encode has WriteMedia write a file into the output
// directory under a temporary name, reads it back and removes it, and returns no bytes when
// writing failed. main encodes ten container and codec pairs, adds a copy of each cut to two
// thirds of its length, and hands all of them to WriteSeedCorpus.
std::vector<uint8_t> Encode(const std::string& dir, const char* name, const char* muxer, const VideoSpec* video,
                            const AudioSpec* audio, AVDictionary* options = nullptr)
{
    const std::string path = dir + "/" + name + ".tmp";
    if (!WriteMedia(path, muxer, video, audio, options))
        return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // Without exactly one directory there is nowhere to encode, so WriteSeedCorpus gets the
    // arguments and no seeds.
    if (argc != 2)
        return fixtures::WriteSeedCorpus(argc, argv, ".bin", {});
    // FFmpeg prints errors only.
    av_log_set_level(AV_LOG_ERROR);
    const std::string dir = argv[1];
    VideoSpec mpeg1{"mpeg1video", 32, 32, 6};
    mpeg1.maxBFrames = 2;
    mpeg1.gop = 3;
    AudioSpec mp2{"mp2", 22050, 1, 4000, 64000};
    VideoSpec raw{"rawvideo", 8, 6, 3};
    raw.bottomUp = true;
    AudioSpec pcm{"pcm_s16le", 8000, 1, 800};
    VideoSpec mjpeg{"mjpeg", 16, 16, 2};
    VideoSpec mjpegOdd{"mjpeg", 47, 30, 2}; // widths the colour converter writes past
    VideoSpec rawOdd{"rawvideo", 13, 7, 2};
    VideoSpec mpeg4{"mpeg4", 32, 32, 5};
    mpeg4.maxBFrames = 1;
    AudioSpec mp3{"libmp3lame", 22050, 1, 3000, 32000};
    AudioSpec adpcm{"adpcm_ms", 8000, 1, 1200};
    fixtures::Seeds seeds;
    // Each temporary file has its own letter, so no two encodes share a path.
    seeds.emplace_back("mpeg1_mp2", Encode(dir, "a", "mpeg", &mpeg1, &mp2));
    seeds.emplace_back("raw_pcm", Encode(dir, "b", "avi", &raw, &pcm, Options({{"flipped_raw_rgb", "1"}})));
    seeds.emplace_back("mjpeg", Encode(dir, "c", "avi", &mjpeg, nullptr));
    seeds.emplace_back("mpeg4_mp3", Encode(dir, "d", "avi", &mpeg4, &mp3));
    seeds.emplace_back("mjpeg_odd", Encode(dir, "i", "avi", &mjpegOdd, nullptr));
    seeds.emplace_back("raw_odd", Encode(dir, "j", "avi", &rawOdd, nullptr));
    seeds.emplace_back("mp3", Encode(dir, "e", "mp3", nullptr, &mp3, Options({{"id3v2_version", "0"}})));
    // The two mp3 seeds differ only in the ID3v2 version option, 0 and 3.
    seeds.emplace_back("mp3_id3", Encode(dir, "f", "mp3", nullptr, &mp3, Options({{"id3v2_version", "3"}})));
    seeds.emplace_back("wav", Encode(dir, "g", "wav", nullptr, &pcm));
    seeds.emplace_back("wav_adpcm", Encode(dir, "h", "wav", nullptr, &adpcm));
    // whole is fixed before the loop, so only the ten encoded files are cut. 900 bytes give a
    // 600-byte _cut seed, and a failed, empty encode gives an empty one.
    const size_t whole = seeds.size();
    for (size_t i = 0; i < whole; ++i) {
        auto cut = seeds[i].second;
        cut.resize(cut.size() * 2 / 3);
        seeds.emplace_back(seeds[i].first + "_cut", cut);
    }
    return fixtures::WriteSeedCorpus(argc, argv, ".bin", seeds);
}
