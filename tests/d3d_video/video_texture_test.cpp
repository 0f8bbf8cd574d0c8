// The video texture as a game uses it: libVELD3D6 loaded with dlopen, a device on the offscreen
// driver, the generated movies in memory streams. Open's type rule and clean failures, the state
// table through a whole movie, loop, pause, seek, rate, the level laws, a host transform filter,
// frames read back from the texture against the movie's pattern, device loss while playing.
#include "D3DFixture.h"
#include "MediaPattern.h"

#include "control_d3d9.h"
#include "control_dsound.h"
#include "dshow.h"
#include "dshow_base/streams.h"
#include "win_com.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace d3dtest;
using namespace std::chrono_literals;

namespace {

// Class id handed to the CTransformFilter constructor when an Inverter is built; nothing else in
// this file reads it.
constexpr CLSID kInverterClass = {0x1E57F117, 0x0D3D, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11}};

// Reads the whole fixture file from the VEL_MEDIA_FIXTURES directory into memory. A file that
// cannot be opened yields an empty vector, because both stream iterators then compare equal at
// once; OpenMovie reports that case by name.
std::vector<uint8_t> LoadFixture(const std::string& name)
{
    std::ifstream in(std::string(VEL_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host's data stream over bytes in memory. failFrom: reads reaching that offset deliver nothing.
class MemoryStream final : public VEL::IDataStream {
public:
    // Takes ownership of the bytes. A failFrom of -1 turns the failure behaviour off. refs starts
    // at 1 for the test's own reference, so a count back at 1 after Open or Close shows that the
    // texture gave back every reference it took.
    explicit MemoryStream(std::vector<uint8_t> data, int64_t failFrom = -1) : bytes(std::move(data)), failFrom(failFrom) {}
    int32_t AddRef() override { return ++refs; }
    // Only counts down and never deletes, so the test alone decides the stream's lifetime (a stack
    // object or the fixture's unique_ptr).
    int32_t Release() override { return --refs; }
    int32_t GetRefCount() override { return refs; }
    bool IsEOF() override { return position >= bytes.size(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(bytes.size()); }
    uint32_t GetPosition() override { return position; }
    // Origin 0 seeks from the start, 1 from the current position, and any other value from the
    // end. The result is clamped to [0, size]: on 100 bytes, Seek(-10, 2) gives 90 and Seek(-500,
    // 1) gives 0.
    void Seek(int32_t offset, int32_t origin) override
    {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t{position} : int64_t(bytes.size());
        position = static_cast<uint32_t>(std::clamp<int64_t>(base + offset, 0, int64_t(bytes.size())));
    }
    // Returns whole elements read, and a trailing partial element is still consumed. Example:
    // position 95 of 100 with elementSize 4 and count 10 gives want 40, cut to 5 bytes copied, so
    // the call returns 1 and leaves position at 100.
    uint32_t Read(void* destination, uint32_t elementSize, uint32_t count) override
    {
        if (elementSize == 0)
            return 0;
        uint64_t want = uint64_t{elementSize} * count;
        // A read whose end would pass failFrom is refused whole: nothing is copied and the
        // position does not move. Example: with failFrom 20000, a 16-byte read at 19990 returns 0.
        if (failFrom >= 0 && int64_t(position + want) > failFrom)
            return 0;
        want = std::min<uint64_t>(want, bytes.size() - position);
        std::memcpy(destination, bytes.data() + position, want);
        position += static_cast<uint32_t>(want);
        return static_cast<uint32_t>(want / elementSize);
    }

    std::vector<uint8_t> bytes;
    int64_t failFrom;
    uint32_t position = 0;
    // Atomic, so concurrent AddRef/Release calls cannot lose counts.
    std::atomic<int32_t> refs{1};
};

// A host transform that inverts the colour bytes of RGB32 frames (alpha kept).
class Inverter final : public CTransformFilter {
public:
    Inverter() : CTransformFilter("inverter", nullptr, kInverterClass) {}
    // Accepts only uncompressed 32-bit RGB video whose format block is at least a full
    // VIDEOINFOHEADER. That guarantee is what lets DecideBufferSize read the header without a size
    // check.
    HRESULT CheckInputType(const CMediaType* in) override
    {
        return in->majortype == MEDIATYPE_Video && in->subtype == MEDIASUBTYPE_RGB32 &&
                       in->formattype == FORMAT_VideoInfo && in->cbFormat >= sizeof(VIDEOINFOHEADER)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The output type must equal the input type exactly, because the filter changes pixel bytes
    // but never the format.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        return CheckInputType(in) == S_OK && *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers exactly one output type, the input pin's current type. Position 1 and above end the
    // enumeration, and negative positions are rejected.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = m_pInput->CurrentMediaType();
        return S_OK;
    }
    // Asks for two buffers of width × |height| × 4 bytes; for 320×240 that is 307200 bytes each.
    // The absolute value covers top-down frames, whose height is negative. The granted properties
    // are not checked; only SetProperties' result is returned.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(m_pInput->CurrentMediaType().pbFormat);
        ALLOCATOR_PROPERTIES wanted = *properties, actual{};
        wanted.cBuffers = 2;
        wanted.cbBuffer = info->bmiHeader.biWidth * std::abs(info->bmiHeader.biHeight) * 4;
        wanted.cbAlign = 1;
        return allocator->SetProperties(&wanted, &actual);
    }
    // Fails rather than overrun when the output buffer is smaller than the input's data.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        const LONG bytes = in->GetActualDataLength();
        if (bytes > out->GetSize())
            return E_FAIL;
        for (LONG i = 0; i < bytes; ++i)
            dst[i] = (i & 3) == 3 ? src[i] : static_cast<BYTE>(255 - src[i]);
        out->SetActualDataLength(bytes);
        return S_OK;
    }
};

class VideoTextureTest : public D3DTest {
protected:
    // The order matters here. Sound goes to the null output before any movie can open audio, and
    // COM is initialised on the test thread because Open needs it there. The device must exist
    // before the texture is created.
    void SetUp() override
    {
        D3DTest::SetUp();
        platctl_dsound_use_output(PLATCTL_DSOUND_NULL);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        MakeDevice();
        video.reset(Create<VEL::ID3DVideoTexture>(VEL::IID_ID3DVideoTexture));
        ASSERT_TRUE(video);
    }
    // Expects the texture's final Release to report zero, so a test that leaks a reference fails
    // here. CoUninitialize balances the CoInitialize done in SetUp.
    void TearDown() override
    {
        if (video) {
            EXPECT_EQ(video.release()->Release(), 0);
        }
        CoUninitialize();
        D3DTest::TearDown();
    }

    // True when the platform has the splitter for `type`; the movie tests need it.
    static bool HaveSplitter(const CLSID& clsid)
    {
        IBaseFilter* filter = nullptr;
        // Only probes whether an instance can be created; it is released at once.
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
            return false;
        filter->Release();
        return true;
    }

    // Keeps the stream in the fixture so it outlives the open movie until Close or teardown. An
    // empty fixture is reported, but Open is still attempted. The sixteen and transform arguments
    // are passed straight through.
    bool OpenMovie(const std::string& name, const char* type, bool loop = false, uint32_t loopPosition = 0,
                   int32_t sixteen = 0, CBaseFilter* transform = nullptr)
    {
        stream = std::make_unique<MemoryStream>(LoadFixture(name));
        EXPECT_FALSE(stream->bytes.empty()) << name;
        return video->Open(stream.get(), type, loop, loopPosition, sixteen, transform);
    }

    // Polls every 5 ms and checks the condition before each deadline test, so a condition that is
    // already true succeeds even with a zero limit. It returns false on timeout instead of failing
    // the test.
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The texture's pixel (x, y) as A8R8G8B8.
    uint32_t Texel(int x, int y)
    {
        VEL::ID3DTexture* texture = video->GetTexture();
        VEL::D3DLockedRect r{};
        if (!texture || !texture->Lock(&r, true))
            return 0;
        uint32_t v = 0;
        std::memcpy(&v, static_cast<uint8_t*>(r.pBits) + size_t(y) * r.Pitch + size_t(x) * 4, 4);
        texture->Unlock();
        return v;
    }

    // The largest channel difference between the texture and the pattern of `frame` over a grid
    // of sample points (inverted when the inverter ran).
    int PatternError(int frame, bool inverted = false)
    {
        VEL::ID3DTexture* texture = video->GetTexture();
        const int w = int(texture->GetWidth()), h = int(texture->GetHeight());
        int worst = 0;
        for (int y = 4; y < h; y += h / 6)
            for (int x = 4; x < w; x += w / 6) {
                const uint32_t t = Texel(x, y);
                const fixtures::media::Rgb p = fixtures::media::PatternPixel(x, y, frame, w, h);
                int want[3] = {p.r, p.g, p.b};
                const int got[3] = {int(Ch(t, 2)), int(Ch(t, 1)), int(Ch(t, 0))};
                for (int k = 0; k < 3; ++k) {
                    if (inverted)
                        want[k] = 255 - want[k];
                    worst = std::max(worst, std::abs(want[k] - got[k]));
                }
            }
        return worst;
    }

    // Holds the memory stream of the currently opened movie.
    std::unique_ptr<MemoryStream> stream;
    Ref<VEL::ID3DVideoTexture> video;
};

// Skips, rather than fails, when either splitter cannot be created. The do/while(false) wrapper
// makes the macro a single statement.
#define NEED_SPLITTERS()                                                                                  \
    do {                                                                                                  \
        if (!HaveSplitter(CLSID_MPEG1Splitter) || !HaveSplitter(CLSID_AviSplitter))                      \
            GTEST_SKIP() << "the platform has no AVI or MPEG-1 splitter in this build";                  \
    } while (false)

TEST_F(VideoTextureTest, AClosedTextureAnswersZeroAndIgnoresCommands)
{
    // Before any Open, every command is a no-op and every getter answers zero or false; closing
    // twice is harmless.
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_CLOSED);
    EXPECT_EQ(video->GetTexture(), nullptr);
    video->Play();
    video->Pause();
    video->Stop();
    video->SetPosition(100);
    video->SetVolume(50);
    video->SetPan(50);
    video->SetFrequency(200);
    // Member-function pointers let one loop check each unsigned getter.
    for (auto get : {&VEL::ID3DVideoTexture::GetLength, &VEL::ID3DVideoTexture::GetPosition})
        EXPECT_EQ((video.get()->*get)(), 0u);
    for (auto get : {&VEL::ID3DVideoTexture::GetVolume, &VEL::ID3DVideoTexture::GetPan,
                     &VEL::ID3DVideoTexture::GetFrequency, &VEL::ID3DVideoTexture::GetFrameRate})
        EXPECT_EQ((video.get()->*get)(), 0);
    EXPECT_FALSE(video->IsLoop());
    EXPECT_EQ(video->GetLoopStart(), 0u);
    video->Close();
    video->Close();
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_CLOSED);
}

TEST_F(VideoTextureTest, UnknownTypesAndUnreadableMoviesFailAndLeaveItClosed)
{
    MemoryStream movie(LoadFixture("mpeg1_320x240.mpg"));
    // None of these names is accepted. Near misses such as "mp", "mpeg1" and "avi " with a
    // trailing space fail too, while the later test accepts mpg, mpeg and avi in any letter case.
    for (const char* type : {"wmv", "", "mp", "mpeg1", "avi ", "mov"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(video->Open(&movie, type, false, 0, 0, nullptr));
        EXPECT_EQ(video->GetStatus(), VEL::VIDEO_CLOSED);
        // A refused Open leaves the stream's count where it was.
        EXPECT_EQ(movie.refs, 1) << "the stream is let go";
    }
    EXPECT_FALSE(video->Open(nullptr, "mpg", false, 0, 0, nullptr));
    EXPECT_FALSE(video->Open(&movie, nullptr, false, 0, 0, nullptr));

    // Bytes that are no movie, a movie cut short, a stream failing partway: false or a clean end.
    std::vector<uint8_t> noise(64 * 1024);
    // Deterministic filler bytes, so every run feeds the same input.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<uint8_t> half = movie.bytes;
    half.resize(half.size() / 2);
    struct Hostile {
        std::vector<uint8_t> bytes;
        const char* type;
        int64_t failFrom;
    } hostile[] = {{noise, "avi", -1}, {noise, "mpg", -1}, {half, "mpg", -1}, {movie.bytes, "mpg", 20000},
                   {LoadFixture("mjpeg_pcm.avi"), "mpeg", -1}};
    for (auto& h : hostile) {
        MemoryStream bad(h.bytes, h.failFrom);
        if (video->Open(&bad, h.type, false, 0, 0, nullptr)) {
            video->SetFrequency(400);
            video->Play();
            WaitFor([&] { return video->GetStatus() == VEL::VIDEO_ENDED; }, 3s);
            video->Close();
        }
        EXPECT_EQ(video->GetStatus(), VEL::VIDEO_CLOSED);
        EXPECT_EQ(bad.refs, 1);
    }
}

TEST_F(VideoTextureTest, OpenNeedsComOnTheCallingThread)
{
    MemoryStream movie(LoadFixture("mpeg1_320x240.mpg"));
    bool opened = true;
    // The new thread never initialises COM, and join happens before the result is read.
    std::thread([&] { opened = video->Open(&movie, "mpg", false, 0, 0, nullptr); }).join();
    EXPECT_FALSE(opened);
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_CLOSED);
    EXPECT_EQ(movie.refs, 1);
}

TEST_F(VideoTextureTest, WithoutADeviceNoMovieOpens)
{
    NEED_SPLITTERS();
    // The device is released before Open, so no renderer can accept a type.
    ASSERT_TRUE(root->ReleaseDevice());
    EXPECT_FALSE(OpenMovie("mpeg1_320x240.mpg", "mpg")) << "the renderer refuses every type without a device";
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_CLOSED);
    EXPECT_EQ(stream->refs, 1);
}

TEST_F(VideoTextureTest, AfterOpenTheMovieIsStoppedAtZeroWithItsRealLength)
{
    NEED_SPLITTERS();
    for (const char* type : {"mpg", "MPEG", "Mpg"}) {
        SCOPED_TRACE(type);
        // A loop position of 99999 must come back clamped to the length. That length is 2000 ms,
        // because 50 frames at 40 ms each make 2000 ms.
        ASSERT_TRUE(OpenMovie("mpeg1_320x240.mpg", type, true, 99999));
        EXPECT_EQ(video->GetLength(), 2000u) << "50 frames at 25 fps";
        EXPECT_EQ(video->GetLoopStart(), 2000u) << "the loop position is clamped to the length";
        EXPECT_TRUE(video->IsLoop());
        EXPECT_EQ(video->GetStatus(), VEL::VIDEO_STOPPED);
        EXPECT_EQ(video->GetPosition(), 0u);
        // The defaults after Open are volume 100, pan 0 and frequency 100.
        EXPECT_EQ(video->GetVolume(), 100);
        EXPECT_EQ(video->GetPan(), 0);
        EXPECT_EQ(video->GetFrequency(), 100);
        ASSERT_NE(video->GetTexture(), nullptr);
        EXPECT_EQ(video->GetTexture()->GetWidth(), 320u);
        EXPECT_EQ(video->GetTexture()->GetHeight(), 240u);
        video->Close();
        EXPECT_EQ(video->GetStatus(), VEL::VIDEO_CLOSED);
        EXPECT_EQ(video->GetTexture(), nullptr);
        EXPECT_EQ(stream->refs, 1);
        EXPECT_TRUE(video->IsLoop()) << "kept after Close";
    }
    for (const char* type : {"avi", "AVI", "Avi"}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(OpenMovie("mjpeg_pcm.avi", type));
        EXPECT_GT(video->GetLength(), 0u);
        video->Close();
    }
}

// Each kind of movie the fixtures hold, played to its end: the last frame's pattern in the texture
// within the codec's error (none for raw RGB).
TEST_F(VideoTextureTest, EachMovieKindPlaysItsPatternIntoTheTexture)
{
    NEED_SPLITTERS();
    const struct {
        const char* file;
        const char* type;
        int frames, width, height, tolerance;
    } movies[] = {
        {"raw_pcm.avi", "avi", 25, 160, 120, 0},
        {"mjpeg_pcm.avi", "avi", 25, 320, 240, 24},
        {"mpeg4_mp3.avi", "avi", fixtures::media::kMpegFrames, 320, 240, 24},
        {"mpeg1_320x240.mpg", "mpeg", fixtures::media::kMpegFrames, 320, 240, 24},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.file);
        ASSERT_TRUE(OpenMovie(m.file, m.type));
        // The picture's length (last frame's time plus one frame), or the sound's where it runs on
        // (the MP3 track carries its encoder's padding).
        EXPECT_GE(video->GetLength(), uint32_t(m.frames * 40));
        EXPECT_LE(video->GetLength(), uint32_t(m.frames * 40 + 100));
        ASSERT_NE(video->GetTexture(), nullptr);
        EXPECT_EQ(video->GetTexture()->GetWidth(), uint32_t(m.width));
        EXPECT_EQ(video->GetTexture()->GetHeight(), uint32_t(m.height));
        video->Play();
        ASSERT_TRUE(WaitFor([&] { return video->GetStatus() == VEL::VIDEO_ENDED; }, 8s));
        // Frames count from zero, so frames - 1 is the last one shown at the end.
        EXPECT_LE(PatternError(m.frames - 1), m.tolerance);
        video->Close();
    }
}

TEST_F(VideoTextureTest, PlaysToTheEndThenStopRewindsAndPlayStartsAgain)
{
    NEED_SPLITTERS();
    ASSERT_TRUE(OpenMovie("mpeg1_320x240.mpg", "mpg"));
    MemoryStream other(LoadFixture("mjpeg_pcm.avi"));
    // While one movie is open, a second Open fails and leaves the other stream untouched.
    EXPECT_FALSE(video->Open(&other, "avi", false, 0, 0, nullptr)) << "a second Open is refused";
    EXPECT_EQ(other.refs, 1);
    video->Play();
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_PLAYING);
    ASSERT_TRUE(WaitFor([&] { return video->GetStatus() == VEL::VIDEO_ENDED; }, 8s));
    EXPECT_LE(PatternError(fixtures::media::kMpegFrames - 1), 24) << "the last frame stays in the texture";
    // Near the movie's 25 fps; a loaded machine may drop a few late frames.
    EXPECT_GE(video->GetFrameRate(), 12);
    EXPECT_LE(video->GetFrameRate(), 26);
    video->Play();
    // Play does nothing once the movie has ended; only Stop rewinds to 0 and makes it playable
    // again.
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_ENDED) << "Play is refused while ended";
    video->Stop();
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_STOPPED);
    EXPECT_EQ(video->GetPosition(), 0u);
    video->Play();
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_PLAYING);
    ASSERT_TRUE(WaitFor([&] { return video->GetPosition() >= 200; }, 3s));
}

TEST_F(VideoTextureTest, LoopingRestartsAtTheLoopPosition)
{
    NEED_SPLITTERS();
    // With the loop at 1500 and double speed, the first end comes after about 1 s of wall time.
    // Each later 500 ms loop segment then takes about 250 ms, so the 600 ms sleep spans roughly
    // two more wraps.
    ASSERT_TRUE(OpenMovie("mpeg1_320x240.mpg", "mpg", true, 1500));
    video->SetFrequency(200);
    video->Play();
    // Past the end twice over at double speed: still playing, and always past the loop position
    // once the first end went by.
    ASSERT_TRUE(WaitFor([&] { return video->GetPosition() >= 1900; }, 4s));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_PLAYING);
    const uint32_t position = video->GetPosition();
    // The lower bound sits 100 ms under the loop position to allow for clock granularity at the
    // wrap.
    EXPECT_GE(position, 1400u);
    EXPECT_LE(position, 2000u);
}

TEST_F(VideoTextureTest, PauseKeepsThePositionAndSeekMovesIt)
{
    NEED_SPLITTERS();
    ASSERT_TRUE(OpenMovie("mpeg1_320x240.mpg", "mpg"));
    // A seek while stopped lands within one 40 ms frame of the target and leaves the state
    // unchanged.
    video->SetPosition(1200);
    EXPECT_NEAR(double(video->GetPosition()), 1200.0, 40.0);
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_STOPPED) << "a seek changes no state";
    video->Play();
    ASSERT_TRUE(WaitFor([&] { return video->GetPosition() >= 1400; }, 3s));
    video->Pause();
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_PAUSED);
    const uint32_t paused = video->GetPosition();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(video->GetPosition(), paused);
    // The paused frame index is the position divided by the 40 ms frame time; 1440 ms gives frame
    // 36. The tolerance of 40 is looser than 24 because the shown frame may be a neighbour.
    const int frame = int(paused / 40);
    EXPECT_LE(PatternError(frame), 40) << "the texture shows a frame near the paused position";
    video->Play();
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_PLAYING);
    ASSERT_TRUE(WaitFor([&] { return video->GetPosition() >= paused + 100; }, 3s));
}

TEST_F(VideoTextureTest, LevelsFollowTheSquareLaws)
{
    NEED_SPLITTERS();
    ASSERT_TRUE(OpenMovie("mpeg1_320x240.mpg", "mpg"));
    const struct {
        int32_t set, read;
    } volumes[] = {{100, 100}, {0, 0}, {50, 50}, {150, 100}, {-5, 0}, {7, 6}, {90, 90}};
    for (auto v : volumes) {
        video->SetVolume(v.set);
        EXPECT_EQ(video->GetVolume(), v.read) << v.set;
    }
    const struct {
        int32_t set, read;
    } pans[] = {{100, 100}, {-100, -100}, {0, 0}, {250, 100}, {-50, -49}, {10, 10}, {-250, -100}};
    for (auto p : pans) {
        video->SetPan(p.set);
        EXPECT_EQ(video->GetPan(), p.read) << p.set;
    }
    video->SetFrequency(200);
    EXPECT_EQ(video->GetFrequency(), 200);
    video->SetFrequency(50);
    EXPECT_EQ(video->GetFrequency(), 50);
}

TEST_F(VideoTextureTest, AHostTransformFilterProcessesTheFrames)
{
    NEED_SPLITTERS();
    // The test holds its own reference, so the count the graph leaves behind can be checked after
    // Close.
    auto* inverter = new Inverter();
    inverter->NonDelegatingAddRef();
    ASSERT_TRUE(OpenMovie("mpeg1_320x240.mpg", "mpg", false, 0, 0, inverter));
    video->Play();
    ASSERT_TRUE(WaitFor([&] { return video->GetStatus() == VEL::VIDEO_ENDED; }, 8s));
    EXPECT_LE(PatternError(fixtures::media::kMpegFrames - 1, true), 24);
    video->Close();
    // Zero here means the graph released every reference it took on the filter.
    EXPECT_EQ(inverter->NonDelegatingRelease(), 0u) << "the graph let the host's filter go";
}

TEST_F(VideoTextureTest, SixteenBitTexturesHoldTheTopFourBits)
{
    NEED_SPLITTERS();
    // Passing 1 as the sixteen argument asks for the 16-bit texture that the checks below read.
    ASSERT_TRUE(OpenMovie("mpeg1_320x240.mpg", "mpg", false, 0, 1));
    video->Play();
    ASSERT_TRUE(WaitFor([&] { return video->GetStatus() == VEL::VIDEO_ENDED; }, 8s));
    VEL::ID3DTexture* texture = video->GetTexture();
    VEL::D3DLockedRect r{};
    ASSERT_TRUE(texture->Lock(&r, true));
    uint16_t texel;
    // Reads 2 bytes per pixel at (200, 120), which is row 120 × Pitch plus 400 bytes.
    std::memcpy(&texel, static_cast<uint8_t*>(r.pBits) + size_t(120) * r.Pitch + 200 * 2, 2);
    texture->Unlock();
    const fixtures::media::Rgb p = fixtures::media::PatternPixel(200, 120, fixtures::media::kMpegFrames - 1, 320, 240);
    // The top nibble must be fully opaque. Each colour nibble must match the pattern's top 4 bits
    // within one step; for example, red 200 gives 200 >> 4 = 12.
    EXPECT_EQ(texel >> 12, 0xF);
    EXPECT_NEAR((texel >> 8) & 0xF, p.r >> 4, 1);
    EXPECT_NEAR((texel >> 4) & 0xF, p.g >> 4, 1);
    EXPECT_NEAR(texel & 0xF, p.b >> 4, 1);
}

TEST_F(VideoTextureTest, DeviceLossDropsFramesAndTheNextFrameAfterTheResetFillsTheTexture)
{
    NEED_SPLITTERS();
    ASSERT_TRUE(OpenMovie("mpeg1_320x240.mpg", "mpg"));
    video->Play();
    ASSERT_TRUE(WaitFor([&] { return video->GetPosition() >= 300; }, 3s));
    // The device is lost partway through the movie. Present must fail, and the 300 ms pause lets
    // frames arrive while the device is lost.
    platctl_d3d9_lose_devices();
    EXPECT_FALSE(root->Present());
    std::this_thread::sleep_for(300ms);
    platctl_d3d9_make_restorable();
    // The reset restores the fixture's size before the texture is expected to fill again.
    ASSERT_TRUE(root->ResetDevice(kWidth, kHeight, false, 0));
    // A nonzero centre texel shows that a frame was written after the reset.
    ASSERT_TRUE(WaitFor([&] { return Texel(160, 120) != 0; }, 3s)) << "a frame arrives after the reset";
    EXPECT_EQ(video->GetStatus(), VEL::VIDEO_PLAYING);
    // Reaching the end shows that the movie's clock kept running through the loss.
    ASSERT_TRUE(WaitFor([&] { return video->GetStatus() == VEL::VIDEO_ENDED; }, 8s)) << "time went on";
}

} // namespace
