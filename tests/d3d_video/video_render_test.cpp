// The video renderer filter: frames pushed by a host source through the platform graph land in
// the root's texture converted by the published per-pixel rules (computed here independently),
// for every source/texture pair, odd widths with padded strides, top-down and bottom-up rows and
// short palettes; the type checks and refusals; a new texture per media type; dropped frames
// while the texture is locked, while the root lock is held elsewhere, and across device loss.
#include "D3DFixture.h"
#include "VELD3D.h"
#include "VideoRender.h"

#include "control_d3d9.h"
#include "dshow.h"
#include "dshow_base/streams.h"
#include "win_com.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace d3dtest;

namespace {

// The class id handed to the host source's base filter.
constexpr CLSID kSourceClass = {0x1E57F117, 0x0D3D, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}};

// A subtype with its bit depth, which VideoType writes into biBitCount and Stride uses for row
// length.
struct Format {
    const GUID* subtype;
    int bits;
};
// A packed YUV subtype the renderer does not take.
constexpr GUID kSubtypeYuy2 = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The three subtypes the renderer takes.
const Format kRgb32{&MEDIASUBTYPE_RGB32, 32}, kRgb24{&MEDIASUBTYPE_RGB24, 24}, kRgb8{&MEDIASUBTYPE_RGB8, 8};

// A VIDEOINFOHEADER type; `paletteBytes` of palette follow the header for 8-bit types.
CMediaType VideoType(const Format& format, int32_t width, int32_t height, uint32_t clrUsed = 0,
                     const std::vector<uint32_t>& palette = {})
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(format.subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    // The block holds the header and then four bytes per palette entry, placed right after it.
    std::vector<uint8_t> block(sizeof(VIDEOINFOHEADER) + palette.size() * 4);
    VIDEOINFOHEADER info{};
    // In 100-nanosecond units, 40 ms a frame.
    info.AvgTimePerFrame = 400000;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A positive height means bottom-up rows and a negative one top-down, as in any DIB.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(format.bits);
    // Zero stands for a full 256-entry palette on 8-bit types.
    info.bmiHeader.biClrUsed = clrUsed;
    std::memcpy(block.data(), &info, sizeof(info));
    if (!palette.empty())
        std::memcpy(block.data() + sizeof(info), palette.data(), palette.size() * 4);
    type.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return type;
}

// Rows are padded to a multiple of four bytes, which 32-bit rows always are. Width 5 at 24 bits
// gives 15 bytes, rounded up to 16; width 7 at 8 bits gives 8.
size_t Stride(int bits, int32_t width)
{
    return bits == 32 ? size_t(width) * 4 : bits == 24 ? (size_t(width) * 3 + 3) & ~size_t{3} : (size_t(width) + 3) & ~size_t{3};
}

class HostSource;

// The source's only pin. It offers and accepts the source's one type and asks for one buffer large
// enough for every frame.
class HostPin final : public CBaseOutputPin {
public:
    HostPin(HostSource* source, CCritSec* lock, HRESULT* result)
        : CBaseOutputPin("host frames", reinterpret_cast<CBaseFilter*>(source), lock, result, L"Out"), m_source(source)
    {
    }
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    // Points back at the owning filter, which holds the pin as a member.
    HostSource* m_source;
};

// Pushes its frames (no times: each renders as it arrives) once the graph runs.
class HostSource final : public CBaseFilter {
public:
    // The buffer size is the largest frame. It starts at 1, so an empty frame list still asks for
    // a non-zero buffer.
    HostSource(const CMediaType& type, std::vector<std::vector<uint8_t>> frames)
        : CBaseFilter("host source", nullptr, &m_lock, kSourceClass), m_type(type), m_frames(std::move(frames)),
          m_pin(this, &m_lock, &m_status)
    {
        for (auto& f : m_frames)
            m_bufferSize = std::max(m_bufferSize, f.size());
    }
    // Joins the delivery thread, so the filter does not go while its thread still reads the
    // frames.
    ~HostSource() override { Halt(); }
    int GetPinCount() override { return 1; }
    // One pin, at index 0; any other index gives nullptr.
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // Runs on its own thread, started from the pin's Active, and copies each frame into a delivery
    // buffer and delivers it in order. The loop stops at the first failed buffer request;
    // delivered counts frames handed to Deliver, whose result is not checked.
    void Start()
    {
        m_thread = std::thread([this] {
            for (auto& frame : m_frames) {
                IMediaSample* sample = nullptr;
                if (FAILED(m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                    break;
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                std::memcpy(data, frame.data(), frame.size());
                sample->SetActualDataLength(static_cast<LONG>(frame.size()));
                m_pin.Deliver(sample);
                sample->Release();
                ++delivered;
            }
        });
    }
    // Waits for the delivery thread. A second call, or one with no thread, returns at once.
    void Halt()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // The one type the pin offers and accepts.
    CMediaType m_type;
    std::vector<std::vector<uint8_t>> m_frames;
    size_t m_bufferSize = 1;
    // Atomic because Play reads it on the test thread while the delivery thread counts.
    std::atomic<int> delivered{0};

private:
    // m_lock and m_status are declared ahead of m_pin, so they exist before the pin's constructor
    // receives pointers to them.
    CCritSec m_lock;
    HRESULT m_status = S_OK;
    HostPin m_pin;
    std::thread m_thread;
};

// Only an exact match of the source's type is accepted; anything else gets S_FALSE.
HRESULT HostPin::CheckMediaType(const CMediaType* type) { return *type == m_source->m_type ? S_OK : S_FALSE; }
// One type, at position 0. Positions past it end the enumeration, and negative ones are invalid.
HRESULT HostPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = m_source->m_type;
    return S_OK;
}
// Asks for one buffer of the largest frame's size and does not look at the actual properties
// returned.
HRESULT HostPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties)
{
    ALLOCATOR_PROPERTIES wanted = *properties, actual{};
    wanted.cBuffers = 1;
    wanted.cbBuffer = static_cast<LONG>(m_source->m_bufferSize);
    return allocator->SetProperties(&wanted, &actual);
}
// The delivery thread starts only once the base pin has activated successfully.
HRESULT HostPin::Active()
{
    const HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr))
        m_source->Start();
    return hr;
}
// The base pin goes inactive first, which in the DirectShow base classes decommits its allocator.
// A delivery thread waiting for a buffer then gets a failure and leaves its loop before the join.
HRESULT HostPin::Inactive()
{
    const HRESULT hr = CBaseOutputPin::Inactive();
    m_source->Halt();
    return hr;
}

// Holds one COM reference and releases it at the end of its scope; Void gives the out-parameter
// form that the creation and query calls take.
template <class T>
struct Com {
    T* p = nullptr;
    ~Com()
    {
        if (p)
            p->Release();
    }
    void** Void() { return reinterpret_cast<void**>(&p); }
    T* operator->() const { return p; }
};

// Returns the filter's first pin with the reference Next added, for the caller to release.
IPin* FirstPin(IBaseFilter* filter)
{
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    pins->Next(1, &pin, nullptr);
    pins->Release();
    return pin;
}

// The published rule for one texel, from the source pixel's bytes.
uint32_t Texel32(int bits, const uint8_t* p, const std::vector<uint32_t>& palette)
{
    // 32-bit pixels are copied as they are: bytes B, G, R, A become 0xAARRGGBB, alpha included.
    if (bits == 32)
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    // 24-bit pixels are B, G, R and come out opaque.
    if (bits == 24)
        return 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    // An 8-bit index past the palette gives black. An entry's top byte is dropped and alpha is
    // forced opaque, so 0x7F102030 gives 0xFF102030.
    const uint32_t e = p[0] < palette.size() ? palette[p[0]] : 0;
    return 0xFF000000u | (e & 0xFFFFFF);
}

// The 32-bit rule cut to the top four bits of each channel, packed A, R, G, B from high to low:
// 0xFF336699 becomes 0xF369.
uint16_t Texel16(int bits, const uint8_t* p, const std::vector<uint32_t>& palette)
{
    const uint32_t c = Texel32(bits, p, palette);
    const uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    return static_cast<uint16_t>((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4));
}

class VideoRenderTest : public D3DTest {
protected:
    // COM is initialised for the filter graph. d3d is the root seen as its concrete class, used
    // for its lock and passed to each renderer.
    void SetUp() override
    {
        D3DTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        MakeDevice();
        d3d = static_cast<VEL::CVELD3D*>(root.get());
    }
    // The renderer is released before COM is uninitialised and before the base fixture tears down.
    void TearDown() override
    {
        if (renderer)
            renderer->NonDelegatingRelease();
        renderer = nullptr;
        CoUninitialize();
        D3DTest::TearDown();
    }

    // The fixture takes the one reference that TearDown releases; the conversion test releases
    // each renderer itself and clears the pointer before making the next.
    VEL::CVideoRender* NewRenderer(int32_t textureFormat)
    {
        HRESULT hr = S_OK;
        renderer = new VEL::CVideoRender(&hr, d3d);
        renderer->NonDelegatingAddRef();
        EXPECT_EQ(hr, S_OK);
        renderer->SetTextureFormat(textureFormat);
        return renderer;
    }

    // Runs a graph of the host source and the renderer until every frame went through.
    void Play(const CMediaType& type, const std::vector<std::vector<uint8_t>>& frames)
    {
        Com<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.Void()), S_OK);
        auto* source = new HostSource(type, frames);
        Com<IBaseFilter> sourceFilter, rendererFilter;
        ASSERT_EQ(source->NonDelegatingQueryInterface(IID_IBaseFilter, sourceFilter.Void()), S_OK);
        ASSERT_EQ(renderer->NonDelegatingQueryInterface(IID_IBaseFilter, rendererFilter.Void()), S_OK);
        ASSERT_EQ(graph->AddFilter(sourceFilter.p, L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(rendererFilter.p, L"VideoRender"), S_OK);
        Com<IPin> out, in;
        out.p = FirstPin(sourceFilter.p);
        in.p = FirstPin(rendererFilter.p);
        // Connect negotiates through HostPin's single type.
        ASSERT_EQ(graph->Connect(out.p, in.p), S_OK);
        Com<IMediaControl> control;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.Void()), S_OK);
        // Run activates the pin and with it delivery. The loop then polls every 2 ms, for up to
        // 1000 polls or about 2 s, until every frame was delivered.
        control->Run();
        for (int i = 0; i < 1000 && source->delivered < int(frames.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(source->delivered, int(frames.size()));
        // Stop makes the pin inactive and joins its thread. Removing the renderer from the graph
        // disconnects it, while the fixture's reference keeps it and its texture for reading.
        control->Stop();
        graph->RemoveFilter(rendererFilter.p);
    }

    // Texture texels (as 32-bit or 16-bit values) of the w x h frame area.
    std::vector<uint32_t> ReadTexture(int32_t w, int32_t h, bool sixteen)
    {
        // The result is empty when there is no texture or it cannot be locked, so the comparison
        // then fails rather than reading anything.
        std::vector<uint32_t> out;
        VEL::ID3DTexture* texture = renderer->GetTexture();
        VEL::D3DLockedRect r{};
        if (!texture || !texture->Lock(&r, true))
            return out;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Rows are stepped by the texture's pitch, which may be wider than w texels; only
                // the frame's w × h area is read.
                const uint8_t* p = static_cast<uint8_t*>(r.pBits) + size_t(y) * r.Pitch;
                if (sixteen) {
                    uint16_t v;
                    std::memcpy(&v, p + x * 2, 2);
                    out.push_back(v);
                } else {
                    uint32_t v;
                    std::memcpy(&v, p + x * 4, 4);
                    out.push_back(v);
                }
            }
        texture->Unlock();
        return out;
    }

    // The expected texels of `frame` by the published rules, rows flipped for a positive height.
    static std::vector<uint32_t> Expected(int bits, int32_t w, int32_t height, const std::vector<uint8_t>& frame,
                                          const std::vector<uint32_t>& palette, bool sixteen)
    {
        // For a positive height the source's first row is the image's bottom: with h = 3, source
        // row 0 goes to texture row 2 and row 2 to row 0.
        const int32_t h = std::abs(height);
        std::vector<uint32_t> out(size_t(w) * h);
        for (int32_t k = 0; k < h; ++k) {
            const int32_t row = height > 0 ? h - 1 - k : k;
            for (int32_t x = 0; x < w; ++x) {
                // Each source row starts at k times the padded stride, so padding bytes are never
                // read as pixels.
                const uint8_t* p = frame.data() + Stride(bits, w) * k + size_t(x) * (bits / 8);
                out[size_t(row) * w + x] = sixteen ? Texel16(bits, p, palette) : Texel32(bits, p, palette);
            }
        }
        return out;
    }

    VEL::CVELD3D* d3d = nullptr;
    VEL::CVideoRender* renderer = nullptr;
};

struct ConversionCase {
    Format format;
    int32_t width, height;
    uint32_t clrUsed; // palette entries given for 8-bit sources (0: all 256)
};

// Every source/texture pair at widths that need padding (1, 3, 5, 7), a 4-pixel group plus a tail
// (9), rows long enough for the vector loops with every tail length modulo 16 of interest (18,
// 37, 50), top-down rows (negative height), and a 16-entry palette whose other bytes map to black.
TEST_F(VideoRenderTest, EachConversionPairMatchesThePublishedRule)
{
    const ConversionCase cases[] = {
        {kRgb32, 3, 2, 0}, {kRgb32, 9, 5, 0}, {kRgb32, 4, -3, 0},
        {kRgb24, 1, 3, 0}, {kRgb24, 3, 2, 0}, {kRgb24, 5, 4, 0}, {kRgb24, 7, 3, 0}, {kRgb24, 9, -2, 0},
        {kRgb24, 18, 2, 0}, {kRgb24, 37, 3, 0}, {kRgb24, 50, -2, 0}, {kRgb32, 37, 2, 0},
        {kRgb8, 5, 3, 0},  {kRgb8, 3, 2, 16}, {kRgb8, 7, 4, 16}, {kRgb8, 13, -3, 0},
    };
    // A fixed seed for palettes and frame bytes.
    std::mt19937 random(12);
    for (const bool sixteen : {false, true})
        for (const ConversionCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.format.bits << "-bit " << c.width << "x" << c.height << " clrUsed "
                                            << c.clrUsed << (sixteen ? " into 16-bit" : " into 32-bit"));
            std::vector<uint32_t> palette;
            if (c.format.bits == 8) {
                palette.resize(c.clrUsed ? c.clrUsed : 256);
                for (auto& e : palette)
                    e = random(); // the reserved byte too: it must never show
            }
            // A fresh renderer per case, so each case's texture comes from its own media type.
            NewRenderer(sixteen ? VEL::kVideoFormat16 : VEL::kVideoFormat32);
            const CMediaType type = VideoType(c.format, c.width, c.height, c.clrUsed, palette);
            // Two frames, so the check sees the second overwrite the first rather than a first
            // write alone.
            std::vector<std::vector<uint8_t>> frames(2, std::vector<uint8_t>(Stride(c.format.bits, c.width) * std::abs(c.height)));
            for (auto& frame : frames)
                for (auto& b : frame)
                    b = static_cast<uint8_t>(random());
            // Byte 3 of a 32-bit frame is the first pixel's alpha.
            if (c.format.bits == 32)
                frames.back()[3] = 0; // a transparent source pixel stays transparent
            Play(type, frames);
            ASSERT_NE(renderer->GetTexture(), nullptr);
            // The texture has exactly the frame's size.
            EXPECT_EQ(renderer->GetTexture()->GetWidth(), uint32_t(c.width));
            EXPECT_EQ(renderer->GetTexture()->GetHeight(), uint32_t(std::abs(c.height)));
            EXPECT_EQ(ReadTexture(c.width, std::abs(c.height), sixteen),
                      Expected(c.format.bits, c.width, c.height, frames.back(), palette, sixteen));
            // Released here and cleared, so TearDown does not release it again.
            renderer->NonDelegatingRelease();
            renderer = nullptr;
        }
}

TEST_F(VideoRenderTest, TypeChecksAndRefusals)
{
    NewRenderer(VEL::kVideoFormat32);
    EXPECT_EQ(renderer->CheckMediaType(nullptr), E_POINTER);
    EXPECT_EQ(renderer->SetMediaType(nullptr), E_POINTER);
    // Each of the three subtypes passes the check; the static_cast lets the temporary be passed by
    // address, and it lives until the end of the statement.
    for (const Format& f : {kRgb32, kRgb24, kRgb8})
        EXPECT_EQ(renderer->CheckMediaType(&static_cast<const CMediaType&>(VideoType(f, 4, 4))), S_OK);
    CMediaType audio = VideoType(kRgb32, 4, 4);
    audio.SetType(&MEDIATYPE_Audio);
    // A wrong major type, like a wrong format type below, is reported as not accepted, while an
    // unknown subtype gives E_INVALIDARG.
    EXPECT_EQ(renderer->CheckMediaType(&audio), VFW_E_TYPE_NOT_ACCEPTED);
    CMediaType otherFormat = VideoType(kRgb32, 4, 4);
    otherFormat.SetFormatType(&GUID_NULL);
    EXPECT_EQ(renderer->CheckMediaType(&otherFormat), VFW_E_TYPE_NOT_ACCEPTED);
    GUID otherRgb = MEDIASUBTYPE_RGB24; // an uncompressed subtype outside the three (16-bit RGB, ...)
    // Inverting Data1 gives a GUID that matches none of the three RGB subtypes.
    otherRgb.Data1 = ~otherRgb.Data1;
    for (const GUID* sub : {static_cast<const GUID*>(&otherRgb), &kSubtypeYuy2}) {
        CMediaType other = VideoType(kRgb32, 4, 4);
        other.SetSubtype(sub);
        EXPECT_EQ(renderer->CheckMediaType(&other), E_INVALIDARG);
        EXPECT_EQ(renderer->SetMediaType(&other), E_INVALIDARG);
    }
    EXPECT_EQ(renderer->GetTexture(), nullptr) << "refused types create nothing";

    // Sizes of zero, and format blocks too short for their header or palette, are refused.
    CMediaType zeroWidth = VideoType(kRgb32, 0, 4), zeroHeight = VideoType(kRgb24, 4, 0);
    EXPECT_EQ(renderer->SetMediaType(&zeroWidth), E_INVALIDARG);
    EXPECT_EQ(renderer->SetMediaType(&zeroHeight), E_INVALIDARG);
    CMediaType shortHeader = VideoType(kRgb32, 4, 4);
    // The format block is cut to one byte short of the header.
    shortHeader.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1);
    EXPECT_EQ(renderer->SetMediaType(&shortHeader), E_INVALIDARG);
    // 16 entries are claimed but only 15 given.
    CMediaType shortPalette = VideoType(kRgb8, 4, 4, 16, std::vector<uint32_t>(15, 0));
    EXPECT_EQ(renderer->SetMediaType(&shortPalette), E_INVALIDARG);
    CMediaType fullPalette = VideoType(kRgb8, 4, 4, 0, std::vector<uint32_t>(255, 0));
    EXPECT_EQ(renderer->SetMediaType(&fullPalette), E_INVALIDARG) << "biClrUsed 0 means 256 entries";
    EXPECT_EQ(renderer->GetTexture(), nullptr);
    // More than 256 entries claimed: 256 are copied.
    CMediaType manyColours = VideoType(kRgb8, 4, 4, 300, std::vector<uint32_t>(256, 0x123456));
    // 300 entries claimed with 256 given is accepted.
    EXPECT_EQ(renderer->SetMediaType(&manyColours), S_OK);

    // Without a device every type is refused.
    ASSERT_TRUE(root->ReleaseDevice());
    const CMediaType good = VideoType(kRgb32, 4, 4);
    EXPECT_EQ(renderer->CheckMediaType(&good), E_POINTER);
}

TEST_F(VideoRenderTest, EachMediaTypeCreatesANewTextureOfItsSizeAndDepth)
{
    // A 16-bit texture format.
    NewRenderer(VEL::kVideoFormat16);
    const CMediaType first = VideoType(kRgb24, 6, 5), second = VideoType(kRgb32, 17, 3);
    ASSERT_EQ(renderer->SetMediaType(&first), S_OK);
    VEL::ID3DTexture* a = renderer->GetTexture();
    ASSERT_NE(a, nullptr);
    // An extra reference keeps a valid after the renderer drops its own; the Release below
    // returning 0 shows the renderer kept none.
    a->AddRef();
    EXPECT_EQ(a->GetWidth(), 6u);
    // The video size follows the media type.
    EXPECT_EQ(renderer->GetVideoWidth(), 6);
    EXPECT_EQ(renderer->GetVideoHeight(), 5);
    ASSERT_EQ(renderer->SetMediaType(&second), S_OK);
    VEL::ID3DTexture* b = renderer->GetTexture();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Release(), 0) << "the renderer let the old texture go";
    EXPECT_EQ(b->GetWidth(), 17u);
    EXPECT_EQ(b->GetHeight(), 3u);
    // A 16-bit texture: two bytes a texel, so a 17-wide frame fits the pitch.
    VEL::D3DLockedRect r{};
    ASSERT_TRUE(b->Lock(&r, true));
    EXPECT_GE(r.Pitch, 17 * 2);
    b->Unlock();
}

// Direct calls to DoRenderSample with samples of the platform's allocator.
class VideoRenderSampleTest : public VideoRenderTest {
protected:
    void SetUp() override
    {
        VideoRenderTest::SetUp();
        HRESULT hr = S_OK;
        allocator = new CMemAllocator("frames", nullptr, &hr);
        allocator->NonDelegatingAddRef();
        // Two buffers of 64 bytes, enough for one 4 × 4 frame at four bytes a pixel, with
        // alignment 1 and no prefix.
        ALLOCATOR_PROPERTIES wanted{2, 4 * 4 * 4, 1, 0}, actual{};
        ASSERT_EQ(allocator->SetProperties(&wanted, &actual), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
    }
    void TearDown() override
    {
        allocator->Decommit();
        allocator->NonDelegatingRelease();
        VideoRenderTest::TearDown();
    }
    IMediaSample* Frame(uint8_t fill)
    {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Every byte, alpha included, is the fill, so the first texel reads the fill four times
        // over.
        std::memset(data, fill, 64);
        return sample;
    }
    HRESULT Render(uint8_t fill)
    {
        IMediaSample* sample = Frame(fill);
        const HRESULT hr = renderer->DoRenderSample(sample);
        sample->Release();
        return hr;
    }
    // The top-left texel, read as a 32-bit value.
    uint32_t FirstTexel() { return ReadTexture(1, 1, false).at(0); }

    CMemAllocator* allocator = nullptr;
};

TEST_F(VideoRenderSampleTest, DroppedFramesLeaveTheTextureAsItWas)
{
    NewRenderer(VEL::kVideoFormat32);
    EXPECT_EQ(renderer->DoRenderSample(nullptr), E_POINTER);
    EXPECT_EQ(Render(1), E_UNEXPECTED) << "no texture before a media type";
    const CMediaType type = VideoType(kRgb32, 4, 4);
    ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
    ASSERT_EQ(Render(0x11), S_OK);
    EXPECT_EQ(FirstTexel(), 0x11111111u);

    // The host holds the texture locked: the frame is dropped.
    VEL::D3DLockedRect r{};
    ASSERT_TRUE(renderer->GetTexture()->Lock(&r, true));
    EXPECT_EQ(Render(0x22), E_UNEXPECTED);
    renderer->GetTexture()->Unlock();
    EXPECT_EQ(FirstTexel(), 0x11111111u);

    // A sample smaller than its frame is dropped, not read past its end.
    const CMediaType larger = VideoType(kRgb32, 5, 4);
    ASSERT_EQ(renderer->SetMediaType(&larger), S_OK);
    // A 5 × 4 32-bit frame needs 80 bytes, but the allocator's buffers hold 64.
    EXPECT_EQ(Render(0x33), E_UNEXPECTED);
}

TEST_F(VideoRenderSampleTest, AFrameWaitsForTheRootLockAndIsWrittenWhole)
{
    NewRenderer(VEL::kVideoFormat32);
    const CMediaType type = VideoType(kRgb32, 4, 4);
    ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
    // The test thread holds the root lock before the streaming thread starts rendering.
    d3d->RootLock()->Enter();
    std::atomic<bool> done{false};
    std::thread streaming([&] {
        Render(0x44);
        done = true;
    });
    // 50 ms gives the streaming thread time to reach the lock, so done still being false shows it
    // is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "the frame upload waits while another thread holds the root lock";
    d3d->RootLock()->Leave();
    // Joined before reading, so the texel check sees the finished upload.
    streaming.join();
    EXPECT_EQ(FirstTexel(), 0x44444444u);
}

TEST_F(VideoRenderSampleTest, AfterADeviceResetTheNextFrameFillsTheTexture)
{
    NewRenderer(VEL::kVideoFormat32);
    const CMediaType type = VideoType(kRgb32, 4, 4);
    ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
    ASSERT_EQ(Render(0x55), S_OK);
    // All devices are lost, and the failing Present confirms the loss before the frame.
    platctl_d3d9_lose_devices();
    EXPECT_FALSE(root->Present());
    Render(0x66); // dropped or written: the texture is rebuilt empty either way
    // Lets the reset that follows succeed.
    platctl_d3d9_make_restorable();
    ASSERT_TRUE(root->ResetDevice(kWidth, kHeight, false, 0));
    EXPECT_EQ(FirstTexel(), 0u) << "the texture comes back cleared";
    ASSERT_EQ(Render(0x77), S_OK);
    EXPECT_EQ(FirstTexel(), 0x77777777u);
}

} // namespace
