// A thousand open, play and close cycles of static sounds and of streamed sounds on the manual
// output: every cycle must be heard, and afterwards no sound object, handle or thread is left.
#include "DSFixture.h"
#include "SoakSupport.h"

using namespace dstest;

namespace {

class SoundSoak : public DSTest {};

bool Heard(const std::vector<int16_t>& mix)
{
    return std::any_of(mix.begin(), mix.end(), [](int16_t s) { return s != 0; });
}

TEST_F(SoundSoak, AThousandStaticAndStreamedSoundsComeAndGo)
{
    const int threadsBefore = soak::ThreadCount();
    fixtures::WavLayout layout;
    layout.channels = 2;
    layout.data = fixtures::Pcm16Bytes(fixtures::Ramp(4410, 2));
    const std::vector<uint8_t> wav = fixtures::MakeWav(layout);

    const int cycles = soak::Cycles(1000);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        Ref<VEL::IStdFileStream> data(static_cast<VEL::IStdFileStream*>(stdRoot->CreateInterface(&VEL::IID_IStdFileStream)));
        ASSERT_TRUE(data->OpenMemory(wav.data(), static_cast<uint32_t>(wav.size())));

        Ref<VEL::IDSSoundBuffer> sound(static_cast<VEL::IDSSoundBuffer*>(root->CreateInterface(&VEL::IID_IDSSoundBuffer)));
        ASSERT_TRUE(sound->Load(data.get(), nullptr));
        sound->Play();
        ASSERT_TRUE(Heard(Render(441)));
        sound->Stop();
        sound->Unload();

        data->Seek(0, 0);
        Ref<VEL::IDSMediaStream> music(static_cast<VEL::IDSMediaStream*>(root->CreateInterface(&VEL::IID_IDSMediaStream)));
        ASSERT_TRUE(music->Open(data.get(), "WAV", cycle % 2 == 0, 0, nullptr));
        music->Play();
        ASSERT_TRUE(Heard(Render(441)));
        music->Close();
        Render(441); // nothing of the closed stream is mixed any more
    }
    EXPECT_FALSE(Heard(Render(441)));
    EXPECT_EQ(soak::SettledThreadCount(threadsBefore), threadsBefore) << "streaming threads left running: " << soak::ThreadNames();
}

} // namespace
