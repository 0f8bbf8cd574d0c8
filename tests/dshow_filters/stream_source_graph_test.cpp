// stream_source_graph_test.cpp - the engine's stream source filter as the graphics and sound
// modules use it: a host data stream (here bytes in memory) behind the splitters, rendered by the
// graph; and a stream that fails part way, which must end the playback cleanly.
#include "DataStreamModule.h"
#include "DataStreamReader.h"
#include "media_fixture.h"

#include <atomic>
#include <fstream>
#include <iterator>

using namespace mediatest;

namespace {

// A host stream over bytes; once failing, reads reaching `failAt` deliver nothing (a stream gone
// bad after it was opened).
class MemoryStream final : public VEL::IDataStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes, size_t failAt = SIZE_MAX) : bytes_(std::move(bytes)), failAt_(failAt) {}
    int32_t AddRef() override { return ++refs_; }
    int32_t Release() override { return --refs_; }
    int32_t GetRefCount() override { return refs_; }
    bool IsEOF() override { return position_ == bytes_.size(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t GetPosition() override { return position_; }
    void Seek(int32_t offset, int32_t origin) override
    {
        if (origin == 0)
            position_ = std::min<uint32_t>(static_cast<uint32_t>(offset), GetSize());
    }
    uint32_t Read(void* destination, uint32_t elementSize, uint32_t count) override
    {
        if (!elementSize || (failing && position_ + uint64_t{elementSize} * count > failAt_))
            return 0;
        const uint64_t have = std::min<uint64_t>(uint64_t{elementSize} * count, bytes_.size() - position_);
        std::memcpy(destination, bytes_.data() + position_, have);
        position_ += static_cast<uint32_t>(have);
        return static_cast<uint32_t>(have / elementSize);
    }

    std::atomic<bool> failing{false};

private:
    std::vector<uint8_t> bytes_;
    size_t failAt_;
    uint32_t position_ = 0;
    int32_t refs_ = 1;
};

std::vector<uint8_t> Load(const std::string& name)
{
    std::ifstream in(std::string(VEL_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StreamSourceGraph : public GraphTest {
protected:
    void TearDown() override
    {
        if (control_)
            control_->Stop();
        readerFilter_.Reset();
        GraphTest::TearDown();
        if (reader_)
            reader_->NonDelegatingRelease();
    }

    // The stream source filter over `stream` in the graph, its pin rendered.
    HRESULT Build(MemoryStream* stream, const GUID& subtype)
    {
        module_ = std::make_unique<VEL::CDataStreamModule>(stream);
        CMediaType type(&MEDIATYPE_Stream);
        type.SetSubtype(&subtype);
        reader_ = new VEL::CDataStreamReader(module_.get(), &type);
        reader_->NonDelegatingAddRef();
        EXPECT_EQ(reader_->NonDelegatingQueryInterface(IID_IBaseFilter, readerFilter_.Void()), S_OK);
        EXPECT_EQ(graph_->AddFilter(readerFilter_.get(), L"Stream Source"), S_OK);
        Com<IPin> out = PinOf(readerFilter_.get(), PINDIR_OUTPUT);
        return graph_->Render(out.get());
    }

    // Mixes until the graph completes; the events seen on the way.
    std::vector<LONG> PlayToEnd(uint32_t limitMs)
    {
        std::vector<LONG> seen;
        for (uint32_t done = 0; done < limitMs; done += 100) {
            Render(100);
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            while (events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                seen.push_back(code);
                events_->FreeEventParams(code, p1, p2);
            }
            if (std::find(seen.begin(), seen.end(), EC_COMPLETE) != seen.end())
                break;
        }
        return seen;
    }

    std::unique_ptr<VEL::CDataStreamModule> module_;
    VEL::CDataStreamReader* reader_ = nullptr;
    Com<IBaseFilter> readerFilter_;
};

TEST_F(StreamSourceGraph, PlaysAnMp3FromAHostStream)
{
    MemoryStream stream(Load("tone.mp3"));
    ASSERT_EQ(Build(&stream, GUID_NULL), S_OK); // what the sound module offers for an MP3
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 1500 * kMs);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    const std::vector<LONG> seen = PlayToEnd(3000);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), EC_COMPLETE), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), EC_ERRORABORT), 0);
    EXPECT_EQ(Position(), duration);
}

// The stream stops answering at a third of the data once playing: an error notice, then the end
// (early), no hang.
TEST_F(StreamSourceGraph, AStreamThatFailsEndsThePlaybackEarly)
{
    // Long enough that the demuxer cannot have read it all when it opened: the tone eight times.
    const std::vector<uint8_t> tone = Load("tone.mp3");
    std::vector<uint8_t> longTone;
    for (int i = 0; i < 8; ++i)
        longTone.insert(longTone.end(), tone.begin(), tone.end());
    for (size_t third : {1u, 2u}) {
        SCOPED_TRACE(third);
        std::vector<uint8_t> bytes = longTone;
        const size_t failAt = bytes.size() * third / 3;
        MemoryStream stream(std::move(bytes), failAt);
        const HRESULT hr = Build(&stream, GUID_NULL);
        ASSERT_EQ(hr, S_OK);
        stream.failing = true;
        Cue();
        ASSERT_EQ(control_->Run(), S_OK);
        const std::vector<LONG> seen = PlayToEnd(12000); // what was read before the failure plays out
        EXPECT_EQ(std::count(seen.begin(), seen.end(), EC_ERRORABORT), 1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), EC_COMPLETE), 1);
        EXPECT_EQ(control_->Stop(), S_OK);
        TearDown();
        reader_ = nullptr;
        SetUp();
    }
}

} // namespace
