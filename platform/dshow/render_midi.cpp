// render_midi.cpp - the MIDI renderer (CLSID_AVIMIDIRender): sequences the file that the MIDI
// parser's media type carries on a General MIDI synthesiser and plays the result through the
// sound renderer's ring, so its clock, volume, balance and rate are those of every other sound.
//
// The parser's samples carry only time stamps: each asks for the sound up to its stop time
// (relative to the segment's start). A new segment seeks the sequencer, which silences every
// note, so seeks and loop jumps leave nothing hanging. The sequencer stops at the file's last
// event: the stream completes there, not after the release tails.
#include "filter_table.h"
#include "midi_synth.h"
#include "render_dsound.h"

#include <memory>
#include <new>
#include <vector>

namespace plat::dshow {

namespace {

class MidiRenderer final : public SoundRenderer {
public:
    explicit MidiRenderer(IUnknown* outer) : SoundRenderer("midi renderer", outer, CLSID_AVIMIDIRender)
    {
        // The synthesiser makes 50 ms in well under a mix period: a loop jump restarts quickly.
        SetLeadMs(50);
    }

    ~MidiRenderer() override { ReleaseBuffer(); }

    HRESULT CheckInputType(const CMediaType* type) override
    {
        if (!(type->majortype == MEDIATYPE_Midi) || !type->pbFormat || type->cbFormat == 0)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return media::MidiFile::Parse(type->pbFormat, type->cbFormat) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT ConnectInput(const CMediaType& type) override
    {
        m_sequencer.reset();
        m_file = media::MidiFile::Parse(type.pbFormat, type.cbFormat);
        if (!m_file)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (!m_synth)
            m_synth = media::MidiSynth::Create();
        if (!m_synth)
            return VFW_E_NO_AUDIO_HARDWARE;
        m_sequencer = std::make_unique<media::MidiSequencer>(*m_file, *m_synth);
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = media::MidiSynth::kChannels;
        f.nSamplesPerSec = media::MidiSynth::kSampleRate;
        f.wBitsPerSample = 16;
        f.nBlockAlign = static_cast<WORD>(f.nChannels * 2);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        return CreateBuffer(f);
    }

    void DisconnectInput() override
    {
        SoundRenderer::DisconnectInput();
        m_sequencer.reset();
        m_file.reset();
    }

    // Upstream thread, like Receive: the sequencer is only touched there.
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        if (m_sequencer)
            m_sequencer->Seek(start);
        m_segmentFrames = 0;
        return SoundRenderer::NewSegment(start, stop, rate);
    }

    HRESULT Receive(IMediaSample* sample) override
    {
        REFERENCE_TIME t0 = 0, t1 = 0;
        if (!m_sequencer || FAILED(sample->GetTime(&t0, &t1)) || t1 < 0)
            return S_OK;
        const int64_t target = t1 * media::MidiSynth::kSampleRate / UNITS;
        while (m_segmentFrames < target) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(target - m_segmentFrames, kChunkFrames));
            const size_t made = m_sequencer->Render(m_pcm.data(), want);
            if (made == 0)
                return S_OK; // the file's end: nothing more to play in this segment
            m_segmentFrames += static_cast<int64_t>(made);
            const HRESULT hr = WritePcm(reinterpret_cast<const BYTE*>(m_pcm.data()),
                                        static_cast<int64_t>(made) * media::MidiSynth::kChannels * 2);
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    }

private:
    static constexpr int64_t kChunkFrames = 1024;

    std::unique_ptr<media::MidiFile> m_file;
    std::unique_ptr<media::MidiSynth> m_synth;
    std::unique_ptr<media::MidiSequencer> m_sequencer;
    std::vector<int16_t> m_pcm = std::vector<int16_t>(kChunkFrames * media::MidiSynth::kChannels);
    int64_t m_segmentFrames = 0; // rendered since the segment's start
};

} // namespace

HRESULT CreateMidiRenderer(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) MidiRenderer(outer), iid, object);
}

} // namespace plat::dshow
