// The binary layouts a host relies on, held against published literals: record sizes and field
// offsets (our host-facing records and the platform records the engine fills), and the virtual
// slot order of every engine interface, with each operation's signature. A header that drifts
// from the published order compiles fine and breaks every host built from the published tables;
// these rows are where that shows. Each interface and record that lands later gets its row here.
#include "PublishedValues.h"

#include "d3d9.h"
#include "ddraw.h"
#include "dinput.h"
#include "dsound.h"
#include "win_user.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <vector>

using conformance::FunctionOf;
using conformance::SlotCount;
using conformance::SlotOf;

namespace {

// --- Records -------------------------------------------------------------------------------------

struct LayoutRow {
    const char* record;
    const char* field; // "sizeof" for the record's size
    std::size_t actual;
    std::size_t published;
};

#define AT(Record, field, published) LayoutRow{#Record, #field, offsetof(Record, field), published}
#define SIZE(Record, published) LayoutRow{#Record, "sizeof", sizeof(Record), published}
#define FIELD_SIZE(Record, field, published) LayoutRow{#Record, "sizeof " #field, sizeof(Record::field), published}

void ExpectLayouts(const std::vector<LayoutRow>& rows)
{
    for (const LayoutRow& row : rows)
        EXPECT_EQ(row.actual, row.published) << row.record << " " << row.field;
}

// On this platform a handle or pointer field is 8 bytes at an 8-byte boundary where the published
// 32-bit layout has 4; kPointerGrowth is what such a field adds.
constexpr std::size_t kPointerGrowth = sizeof(void*) - 4;

} // namespace

TEST(PublishedLayouts, HostFacingRecords)
{
    using namespace VEL;
    ExpectLayouts({
        // Plug-in information record: 16-byte extension, 256-byte description, 272 bytes.
        SIZE(GraphicsPluginInfo, 272),
        AT(GraphicsPluginInfo, extension, 0),
        FIELD_SIZE(GraphicsPluginInfo, extension, 16),
        AT(GraphicsPluginInfo, description, 16),
        FIELD_SIZE(GraphicsPluginInfo, description, 256),
        // Screen vertex: x, y, z, rhw, colour, u, v; 28 bytes.
        SIZE(ScreenVertex, 28),
        AT(ScreenVertex, x, 0),
        AT(ScreenVertex, y, 4),
        AT(ScreenVertex, z, 8),
        AT(ScreenVertex, rhw, 12),
        AT(ScreenVertex, colour, 16),
        AT(ScreenVertex, u, 20),
        AT(ScreenVertex, v, 24),
        // Sprite quad: seven four-corner arrays of 32-bit members, in this order.
        SIZE(SpriteQuad, 112),
        AT(SpriteQuad, u, 0),
        AT(SpriteQuad, v, 16),
        AT(SpriteQuad, x, 32),
        AT(SpriteQuad, y, 48),
        AT(SpriteQuad, depth, 64),
        AT(SpriteQuad, rhw, 80),
        AT(SpriteQuad, colour, 96),
        // Triangle corners: the same seven members over three corners.
        SIZE(TriangleCorners, 84),
        AT(TriangleCorners, u, 0),
        AT(TriangleCorners, v, 12),
        AT(TriangleCorners, x, 24),
        AT(TriangleCorners, y, 36),
        AT(TriangleCorners, depth, 48),
        AT(TriangleCorners, rhw, 60),
        AT(TriangleCorners, colour, 72),
        // Line point: x, y, depth, two edge colours, 32 bits each.
        SIZE(LinePoint, 20),
        AT(LinePoint, x, 0),
        AT(LinePoint, y, 4),
        AT(LinePoint, depth, 8),
        AT(LinePoint, colour1, 12),
        AT(LinePoint, colour2, 16),
        // Adapter information: 512-byte description, five 32-bit figures, three one-byte flags
        // (padded to the record's 4-byte alignment).
        AT(AdapterInfo, description, 0),
        FIELD_SIZE(AdapterInfo, description, 512),
        AT(AdapterInfo, vertexProcessing, 512),
        AT(AdapterInfo, videoMemory, 516),
        AT(AdapterInfo, maxTextureWidth, 520),
        AT(AdapterInfo, maxTextureHeight, 524),
        AT(AdapterInfo, a8r8g8b8Textures, 528),
        AT(AdapterInfo, a4r4g4b4Textures, 529),
        AT(AdapterInfo, fullScreenAvailable, 530),
        SIZE(AdapterInfo, 532),
        // Wave format record: tag, channels, rate, bytes per second, block alignment, bits, extra
        // size; 18 bytes without padding.
        SIZE(WaveFormat, 18),
        AT(WaveFormat, formatTag, 0),
        AT(WaveFormat, channels, 2),
        AT(WaveFormat, samplesPerSec, 4),
        AT(WaveFormat, avgBytesPerSec, 8),
        AT(WaveFormat, blockAlign, 12),
        AT(WaveFormat, bitsPerSample, 14),
        AT(WaveFormat, extraSize, 16),
        // A controller's state: eight axes, four hats, 128 buttons, the rest; 272 bytes.
        SIZE(DIInputJoystickState, 272),
        AT(DIInputJoystickState, axes, 0),
        AT(DIInputJoystickState, pov, 32),
        AT(DIInputJoystickState, buttons, 48),
        AT(DIInputJoystickState, unused, 176),
        // The locked rectangle a texture fills: a 32-bit pitch, then the bits pointer.
        AT(D3DLockedRect, Pitch, 0),
        AT(D3DLockedRect, pBits, 4 + kPointerGrowth),
        SIZE(D3DLockedRect, 8 + 2 * kPointerGrowth),
    });
}

TEST(PublishedLayouts, PlatformRecordsTheEngineFills)
{
    ExpectLayouts({
        // The wave format record as the platform declares it.
        SIZE(WAVEFORMATEX, 18),
        AT(WAVEFORMATEX, wFormatTag, 0),
        AT(WAVEFORMATEX, nChannels, 2),
        AT(WAVEFORMATEX, nSamplesPerSec, 4),
        AT(WAVEFORMATEX, nAvgBytesPerSec, 8),
        AT(WAVEFORMATEX, nBlockAlign, 12),
        AT(WAVEFORMATEX, wBitsPerSample, 14),
        AT(WAVEFORMATEX, cbSize, 16),
        // Buffer description: 36 bytes with a 4-byte format pointer; the size callers give as a
        // number.
        LayoutRow{"DSBUFFERDESC", "DSBUFFERDESC_SIZE32", DSBUFFERDESC_SIZE32, 36},
        AT(DSBUFFERDESC, dwSize, 0),
        AT(DSBUFFERDESC, dwFlags, 4),
        AT(DSBUFFERDESC, dwBufferBytes, 8),
        AT(DSBUFFERDESC, dwReserved, 12),
        AT(DSBUFFERDESC, lpwfxFormat, 16),
        AT(DSBUFFERDESC, guid3DAlgorithm, 20 + kPointerGrowth),
        SIZE(DSBUFFERDESC, 36 + kPointerGrowth),
        // Presentation parameters: fourteen 4-byte fields, 56 bytes, the eighth the window handle
        // (which grows here and moves to an 8-byte boundary, so 8 bytes more in all).
        AT(D3DPRESENT_PARAMETERS, BackBufferWidth, 0),
        AT(D3DPRESENT_PARAMETERS, BackBufferHeight, 4),
        AT(D3DPRESENT_PARAMETERS, BackBufferFormat, 8),
        AT(D3DPRESENT_PARAMETERS, BackBufferCount, 12),
        AT(D3DPRESENT_PARAMETERS, MultiSampleType, 16),
        AT(D3DPRESENT_PARAMETERS, MultiSampleQuality, 20),
        AT(D3DPRESENT_PARAMETERS, SwapEffect, 24),
        AT(D3DPRESENT_PARAMETERS, hDeviceWindow, 28 + kPointerGrowth),
        AT(D3DPRESENT_PARAMETERS, Windowed, 32 + 2 * kPointerGrowth),
        AT(D3DPRESENT_PARAMETERS, EnableAutoDepthStencil, 36 + 2 * kPointerGrowth),
        AT(D3DPRESENT_PARAMETERS, AutoDepthStencilFormat, 40 + 2 * kPointerGrowth),
        AT(D3DPRESENT_PARAMETERS, Flags, 44 + 2 * kPointerGrowth),
        AT(D3DPRESENT_PARAMETERS, FullScreen_RefreshRateInHz, 48 + 2 * kPointerGrowth),
        AT(D3DPRESENT_PARAMETERS, PresentationInterval, 52 + 2 * kPointerGrowth),
        SIZE(D3DPRESENT_PARAMETERS, 56 + 2 * kPointerGrowth),
        // Viewport: X, Y, Width, Height as 32-bit unsigned, MinZ and MaxZ as float.
        SIZE(D3DVIEWPORT9, 24),
        AT(D3DVIEWPORT9, X, 0),
        AT(D3DVIEWPORT9, Y, 4),
        AT(D3DVIEWPORT9, Width, 8),
        AT(D3DVIEWPORT9, Height, 12),
        AT(D3DVIEWPORT9, MinZ, 16),
        AT(D3DVIEWPORT9, MaxZ, 20),
        // The locked rectangle of the platform is the one our header mirrors.
        AT(D3DLOCKED_RECT, Pitch, 0),
        AT(D3DLOCKED_RECT, pBits, 4 + kPointerGrowth),
        SIZE(D3DLOCKED_RECT, 8 + 2 * kPointerGrowth),
        // The video-memory query's capabilities record: 380 bytes (its dwSize).
        SIZE(DDCAPS, 380),
        // Font description: 60 bytes, the last 32 the face name.
        SIZE(LOGFONTA, 60),
        AT(LOGFONTA, lfFaceName, 28),
        FIELD_SIZE(LOGFONTA, lfFaceName, 32),
        // Axis range property: a 16-byte header in a 24-byte record.
        SIZE(DIPROPHEADER, 16),
        SIZE(DIPROPRANGE, 24),
        AT(DIPROPRANGE, lMin, 16),
        AT(DIPROPRANGE, lMax, 20),
        // The extended joystick state and the keyboard's key array.
        SIZE(DIJOYSTATE2, 272),
        AT(DIJOYSTATE2, lX, 0),
        AT(DIJOYSTATE2, rgdwPOV, 32),
        AT(DIJOYSTATE2, rgbButtons, 48),
        AT(DIJOYSTATE2, lVX, 176),
    });
}

// --- Virtual slots -------------------------------------------------------------------------------

namespace {

struct Operation {
    const char* name;
    std::size_t slot;
    bool publishedSignature;
};

struct InterfaceRow {
    const char* name;
    std::size_t slotCount; // every slot the interface declares, inherited ones included
    std::vector<Operation> operations; // in the published slot order
};

// OP(name, signature) inside ROW: the slot of I::name and whether its type is the published one.
#define OP(name, ...)                                                                                  \
    Operation { #name, SlotOf(&I::name), std::is_same_v<FunctionOf<decltype(&I::name)>::type, __VA_ARGS__> }
#define COUNTED OP(AddRef, int32_t()), OP(Release, int32_t()), OP(GetRefCount, int32_t())
#define ROW(Interface, ...)                                                                            \
    [] {                                                                                               \
        using I = VEL::Interface;                                                                      \
        return InterfaceRow{#Interface, SlotCount<I>(), {__VA_ARGS__}};                                \
    }()

std::vector<InterfaceRow> PublishedInterfaces()
{
    using namespace VEL;
    return {
        // The base of every engine object.
        ROW(IVELInterface, COUNTED),

        // Standard module.
        ROW(IVELStd, COUNTED, OP(CreateInterface, IVELInterface*(const GUID*)),
            OP(Swap, void(uint32_t*, uint32_t*)), OP(MemoryCopy, void(void*, const void*, uint32_t)),
            OP(MemorySwap, void(void*, void*, uint32_t)),
            OP(MemoryCopyRepeat, void(void*, const void*, uint32_t, uint32_t)),
            OP(MemoryFill16, void(void*, uint32_t, uint32_t)), OP(MemoryFill32, void(void*, uint32_t, uint32_t)),
            OP(Sin, float(float)), OP(Cos, float(float)), OP(ATan2, float(int32_t, int32_t)),
            OP(Pow, float(float, int32_t))),
        ROW(IDataStream, COUNTED, OP(IsEOF, bool()), OP(GetSize, uint32_t()), OP(GetPosition, uint32_t()),
            OP(Seek, void(int32_t, int32_t)), OP(Read, uint32_t(void*, uint32_t, uint32_t))),
        ROW(IStdFileStream, COUNTED, OP(IsEOF, bool()), OP(GetSize, uint32_t()), OP(GetPosition, uint32_t()),
            OP(Seek, void(int32_t, int32_t)), OP(Read, uint32_t(void*, uint32_t, uint32_t)),
            OP(OpenMemory, bool(const void*, uint32_t)), OP(OpenFile, bool(const char*)), OP(Close, void())),
        ROW(IStdFPSWait, COUNTED, OP(IsFrameLate, bool()), OP(Start, void(uint32_t)), OP(Stop, void()),
            OP(Wait, uint32_t())),
        ROW(IGraphicsPlugin, COUNTED, OP(GetWidth, int32_t()), OP(GetHeight, int32_t()), OP(GetBitCount, int32_t()),
            OP(Open, bool(IDataStream*)), OP(Decode, void(void*, int32_t, uint32_t)), OP(Close, void())),
        ROW(IStdGraphicsLoader, COUNTED, OP(GetWidth, int32_t()), OP(GetHeight, int32_t()),
            OP(GetBitCount, int32_t()), OP(Open, bool(IDataStream*, IGraphicsPlugin*)),
            OP(Decode, void(void*, int32_t, uint32_t)), OP(Close, void())),

        // Graphics module.
        ROW(IVELD3D, COUNTED, OP(CreateInterface, IVELInterface*(const GUID*)),
            OP(GetAdapterInfo, bool(AdapterInfo*, uint32_t, uint32_t, int32_t)), OP(GetFreeVideoMemory, uint32_t()),
            OP(CreateDevice, bool(void*, int32_t, uint32_t, uint32_t, bool, int32_t)), OP(ReleaseDevice, bool()),
            OP(ResetDevice, bool(uint32_t, uint32_t, bool, int32_t)), OP(GetRenderTarget, ID3DTexture*()),
            OP(SetRenderTarget, bool(ID3DTexture*)), OP(Clear, void(uint32_t)), OP(BeginScene, bool()),
            OP(EndScene, void()), OP(Present, bool()), OP(TestCooperativeLevel, int32_t()),
            OP(CreateEffect, ID3DEffect*(const char*))),
        ROW(ID3DTexture, COUNTED, OP(GetWidth, uint32_t()), OP(GetHeight, uint32_t()),
            OP(Create, bool(uint32_t, uint32_t, int32_t, bool)), OP(Destroy, void()),
            OP(Lock, bool(D3DLockedRect*, bool)), OP(Unlock, void()), OP(GetTextureWidth, uint32_t()),
            OP(GetTextureHeight, uint32_t())),
        ROW(ID3DRender, COUNTED, OP(GetTexture, ID3DTexture*()), OP(SetTexture, bool(ID3DTexture*)),
            OP(GetCapacity, uint32_t()), OP(Initialize, bool(uint32_t)),
            OP(GetDrawMode, void(int32_t*, bool*, int32_t*)), OP(SetDrawMode, void(int32_t, bool, int32_t)),
            OP(DrawQuad, void(const SpriteQuad*, float, float, float, uint32_t)), OP(RemoveLastQuad, void()),
            OP(ClearQuads, void()), OP(Flush, void())),
        ROW(ID3DTriangleRender, COUNTED, OP(GetTexture, ID3DTexture*()), OP(SetTexture, bool(ID3DTexture*)),
            OP(GetDrawMode, void(int32_t*, bool*, int32_t*)), OP(SetDrawMode, void(int32_t, bool, int32_t)),
            OP(DrawTriangle, void(const TriangleCorners*, float, float, float, float, float, uint32_t)),
            OP(Flush, void())),
        // (The implementation's destructor and one reserved operation follow these slots.)
        ROW(ID3DLineRender, COUNTED, OP(GetTexture, ID3DTexture*()), OP(SetTexture, bool(ID3DTexture*)),
            OP(GetCapacity, uint32_t()), OP(Initialize, bool(uint32_t)),
            OP(GetDrawMode, void(int32_t*, bool*, int32_t*)), OP(SetDrawMode, void(int32_t, bool, int32_t)),
            OP(Flush, void()), OP(PushFront, void(const LinePoint*)), OP(PushBack, void(const LinePoint*)),
            OP(Insert, void(uint32_t, const LinePoint*)), OP(PopFront, void()), OP(PopBack, void()),
            OP(Erase, void(uint32_t)), OP(GetPoint, LinePoint*(uint32_t)), OP(GetPointCount, uint32_t()),
            OP(Reserved1, void(uint32_t, uint32_t, uint32_t)), OP(ClearPoints, void()),
            OP(SetLineWidth, void(float)), OP(GetLineWidth, float())),
        ROW(ID3DBackBuffer, COUNTED, OP(GetWidth, uint32_t()), OP(GetHeight, uint32_t()), OP(Create, bool()),
            OP(Destroy, void()), OP(Read, bool(uint32_t*)), OP(Write, void(const uint32_t*))),
        ROW(ID3DVideoTexture, COUNTED, OP(GetTexture, ID3DTexture*()),
            OP(Open, bool(IDataStream*, const char*, bool, uint32_t, int32_t, CBaseFilter*)), OP(Play, void()),
            OP(Pause, void()), OP(Stop, void()), OP(Close, void()), OP(GetLength, uint32_t()),
            OP(GetPosition, uint32_t()), OP(SetPosition, void(uint32_t)), OP(GetVolume, int32_t()),
            OP(SetVolume, void(int32_t)), OP(GetPan, int32_t()), OP(SetPan, void(int32_t)),
            OP(GetFrequency, int32_t()), OP(SetFrequency, void(int32_t)), OP(IsLoop, bool()),
            OP(GetLoopStart, uint32_t()), OP(GetStatus, int32_t()), OP(GetFrameRate, int32_t())),
        // Effect handles are opaque pointer-sized values (a host may keep them in 32 bits).
        ROW(ID3DEffect, COUNTED, OP(Begin, int32_t(uint32_t*, uint32_t)), OP(End, int32_t()),
            OP(BeginPass, int32_t(uint32_t)), OP(EndPass, int32_t()), OP(SetFloat, int32_t(const char*, float)),
            OP(SetTechnique, int32_t(const char*)), OP(GetTechniqueByName, const char*(const char*)),
            OP(GetParameterByName, const char*(const char*, const char*))),

        // Sound module.
        ROW(IVELDS, COUNTED, OP(CreateInterface, IVELInterface*(const GUID*)), OP(Initialize, bool(void*)),
            OP(Uninitialize, void())),
        ROW(IDSSoundBuffer, COUNTED, OP(Play, void()), OP(Pause, void()), OP(Stop, void()), OP(Unload, void()),
            OP(GetLength, uint32_t()), OP(GetVolume, int32_t()), OP(GetPan, int32_t()),
            OP(GetFrequency, int32_t()), OP(Load, bool(IDataStream*, ISoundReader*)), OP(GetStatus, int32_t()),
            OP(SetVolume, void(int32_t)), OP(SetPan, void(int32_t)), OP(SetFrequency, void(int32_t))),
        ROW(ISoundReader, COUNTED, OP(Open, bool(IDataStream*)), OP(Read, bool(uint32_t, void*, uint32_t*)),
            OP(Rewind, void()), OP(GetFormat, void(WaveFormat*)), OP(GetLength, uint32_t()),
            OP(GetPosition, uint32_t()), OP(SetPosition, void(uint32_t)), OP(Close, void())),
        ROW(IDSMediaStream, COUNTED, OP(Open, bool(IDataStream*, const char*, bool, uint32_t, ISoundReader*)),
            OP(Play, void()), OP(Pause, void()), OP(Stop, void()), OP(Close, void()), OP(GetLength, uint32_t()),
            OP(GetPosition, uint32_t()), OP(SetPosition, void(uint32_t)), OP(GetVolume, int32_t()),
            OP(SetVolume, void(int32_t)), OP(GetPan, int32_t()), OP(SetPan, void(int32_t)),
            OP(GetFrequency, int32_t()), OP(SetFrequency, void(int32_t)), OP(IsLoop, bool()),
            OP(GetLoopStart, uint32_t()), OP(GetStatus, int32_t())),

        // Input module.
        ROW(IVELDI, COUNTED, OP(GetDirectInput, IDirectInput8A*()), OP(Initialize, bool(void*)),
            OP(Uninitialize, void()), OP(CreateKeyboard, IDIInput*()), OP(CreateJoystick, IDIInput*(uint32_t))),
        ROW(IDIInput, COUNTED, OP(Poll, int32_t()), OP(GetState, int32_t(uint32_t, void*))),

        // Windows helpers.
        ROW(IVELWin, COUNTED,
            OP(CreateFontByName, HFONT__*(const char*, int32_t, int32_t, uint32_t, bool, bool, bool)),
            OP(GetDesktopDC, HDC__*()), OP(ReleaseDesktopDC, void()), OP(RunProcess, bool(const char*)),
            OP(WaitWithMessages, void(uint32_t))),

        // Taskbar hook.
        ROW(ISystemHacking, COUNTED, OP(Install, bool(void*)), OP(Uninstall, int32_t())),
    };
}

#undef ROW
#undef COUNTED
#undef OP

} // namespace

TEST(PublishedLayouts, InterfaceSlotsInPublishedOrder)
{
    for (const InterfaceRow& row : PublishedInterfaces()) {
        for (std::size_t i = 0; i < row.operations.size(); ++i) {
            const Operation& op = row.operations[i];
            EXPECT_EQ(op.slot, i) << row.name << "::" << op.name << " must be in slot " << i;
            EXPECT_TRUE(op.publishedSignature) << row.name << "::" << op.name << " has another signature";
        }
        EXPECT_EQ(row.slotCount, row.operations.size()) << row.name << " declares other virtual slots";
    }
}

// The slot helper itself: a reordered or appended operation must move the numbers it reports.
namespace {
struct Probe {
    virtual void A() = 0;
    virtual void B() = 0;
    void NotVirtual() {}
};
struct ProbeMore : Probe {
    virtual void C() = 0;
};
} // namespace

TEST(PublishedLayouts, SlotHelperReadsTheVtableOrder)
{
    EXPECT_EQ(SlotOf(&Probe::A), 0u);
    EXPECT_EQ(SlotOf(&Probe::B), 1u);
    EXPECT_EQ(SlotOf(&ProbeMore::C), 2u);
    EXPECT_EQ(SlotOf(&Probe::NotVirtual), SIZE_MAX);
    EXPECT_EQ(SlotCount<Probe>(), 2u);
    EXPECT_EQ(SlotCount<ProbeMore>(), 3u);
    EXPECT_TRUE((std::is_same_v<FunctionOf<decltype(&Probe::A)>::type, void()>));
    EXPECT_FALSE((std::is_same_v<FunctionOf<decltype(&Probe::A)>::type, int32_t()>));
}
