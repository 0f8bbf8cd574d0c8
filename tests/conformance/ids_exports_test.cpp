// The values a host copies from the published tables rather than from our headers: interface ids
// as registry text, export names, the version text, the plug-in exports' records and the input
// module's constants. Every expected value here is a literal; our header constants are checked
// against the literals too, so a host compiled against include/ gets the same values.
// Each object kind, id and export that lands later gets its row in these tables.
#include "EngineLibrary.h"
#include "PublishedValues.h"

#include "d3d9.h"
#include "dinput.h"
#include "dsound.h"
#include "platform_control.h"
#include "win_kernel.h"
#include "win_user.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using conformance::ClassName;
using conformance::Id;
using conformance::IdText;
using conformance::SameId;
using veltest::EngineLibrary;
using veltest::Ref;

namespace {

// --- The ids, as registry text -------------------------------------------------------------------

// Opens every core library (passed by pointer).
constexpr const char* kFrameworkId = "{704A0130-C399-4662-9626-C1BB39955248}";
// Opens the taskbar hook library (passed by value).
constexpr const char* kHookModuleId = "{0497CC11-3188-4B04-B4B1-4AC6AAAFED42}";

// Standard root: graphics loader, frame pacer, file stream.
constexpr const char* kGraphicsLoaderId = "{6FB7C864-2E18-41C5-BEA6-AA43E42DD154}";
constexpr const char* kFPSWaitId = "{78ACD76B-685C-420B-9541-993373893DEA}";
constexpr const char* kFileStreamId = "{47827C51-F63F-4163-8166-F563413A2F7D}";

// Graphics root: the five object kinds built today, video texture, and the two ids that hand out
// the module's Direct3D object and the root's device.
constexpr const char* kSpriteRenderId = "{9BA3F552-5E67-4E2C-B816-32C3E873516B}";
constexpr const char* kLineRenderId = "{D781D424-76DE-4C04-94E7-82DEC1E05D74}";
constexpr const char* kTriangleRenderId = "{363DD090-8D77-4B44-A940-5E0FA99FCA4B}";
constexpr const char* kTextureId = "{ACC34C37-4DBB-4FFC-9C1E-3969897121C9}";
constexpr const char* kVideoTextureId = "{7D0611D1-6A53-4FF3-9A82-FCC716CF5068}";
constexpr const char* kBackBufferId = "{546D8D2B-37CB-4493-90D4-D5EBE14E3B26}";
constexpr const char* kDirect3DId = "{8E7AF663-B870-4FCC-97C3-7E593550A934}";
constexpr const char* kDeviceId = "{400C805C-6642-4B57-B2A0-208C7C1BD3F6}";

// Sound root: media stream, sound buffer, and the id that hands out the audio device.
constexpr const char* kMediaStreamId = "{855D37AD-AFC1-4E13-8A4E-DFA48F1B9299}";
constexpr const char* kSoundBufferId = "{69EA6B82-4BF4-4379-9F1B-8B2D92B229AE}";
constexpr const char* kAudioDeviceId = "{CF83BE08-DFD1-4979-9138-94989402DAE2}";

// Input module: the narrow-character DirectInput 8 interface it asks for, the system keyboard.
constexpr const char* kDirectInput8Id = "{BF798030-483A-4DA2-AA99-5D64ED369700}";
constexpr const char* kSystemKeyboardId = "{6F1D2B61-D5A0-11CF-BFC7-444553540000}";

// An id known nowhere that differs from the framework id in its last byte only: a comparison
// that looks at fewer than all 16 bytes takes it for the framework id.
GUID UnknownId()
{
    GUID id = Id(kFrameworkId);
    id.Data4[7] ^= 0x01;
    return id;
}

// The count of an IUnknown-style platform object, read without changing it.
template <class T>
unsigned long CountOf(T* object)
{
    object->AddRef();
    return object->Release();
}

} // namespace

// --- Ids -----------------------------------------------------------------------------------------

TEST(PublishedIds, LiteralsParseAndEqualTheHeaderConstants)
{
    const struct {
        const char* constant;
        const char* literal;
        const GUID* header;
    } rows[] = {
        {"ID_VELFramework", kFrameworkId, &VEL::ID_VELFramework},
        {"ID_TrayHookModule", kHookModuleId, &VEL::ID_TrayHookModule},
        {"IID_IStdGraphicsLoader", kGraphicsLoaderId, &VEL::IID_IStdGraphicsLoader},
        {"IID_IStdFPSWait", kFPSWaitId, &VEL::IID_IStdFPSWait},
        {"IID_IStdFileStream", kFileStreamId, &VEL::IID_IStdFileStream},
        {"IID_ID3DRender", kSpriteRenderId, &VEL::IID_ID3DRender},
        {"IID_ID3DLineRender", kLineRenderId, &VEL::IID_ID3DLineRender},
        {"IID_ID3DTriangleRender", kTriangleRenderId, &VEL::IID_ID3DTriangleRender},
        {"IID_ID3DTexture", kTextureId, &VEL::IID_ID3DTexture},
        {"IID_ID3DVideoTexture", kVideoTextureId, &VEL::IID_ID3DVideoTexture},
        {"IID_ID3DBackBuffer", kBackBufferId, &VEL::IID_ID3DBackBuffer},
        {"ID_D3DDirect3D", kDirect3DId, &VEL::ID_D3DDirect3D},
        {"ID_D3DDevice", kDeviceId, &VEL::ID_D3DDevice},
        {"IID_IDSMediaStream", kMediaStreamId, &VEL::IID_IDSMediaStream},
        {"IID_IDSSoundBuffer", kSoundBufferId, &VEL::IID_IDSSoundBuffer},
        {"IID_VELDSDevice", kAudioDeviceId, &VEL::IID_VELDSDevice},
        // The platform's declarations the input module passes on.
        {"IID_IDirectInput8A", kDirectInput8Id, &IID_IDirectInput8A},
        {"GUID_SysKeyboard", kSystemKeyboardId, &GUID_SysKeyboard},
    };
    for (const auto& row : rows) {
        GUID literal;
        ASSERT_TRUE(conformance::ParseId(row.literal, &literal)) << row.literal;
        EXPECT_EQ(IdText(literal), row.literal) << "the parser round-trips";
        EXPECT_TRUE(SameId(literal, *row.header))
            << row.constant << " is " << IdText(*row.header) << ", the published id is " << row.literal;
    }
}

TEST(PublishedIds, CoreLibrariesOpenWithTheFrameworkIdOnly)
{
    const struct {
        const char* library;
        const char* rootClass;
    } rows[] = {
        {"VELStd6", "VEL::CVELStd"}, {"VELD3D6", "VEL::CVELD3D"}, {"VELDS6", "VEL::CVELDS"},
        {"VELDI6", "VEL::CVELDI"},   {"VELWin6", "VEL::CVELWin"},
    };
    const GUID framework = Id(kFrameworkId), hook = Id(kHookModuleId), unknown = UnknownId();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.library);
        EngineLibrary lib(row.library);
        ASSERT_TRUE(lib.Loaded()) << lib.Error();
        auto create = lib.Export<VEL::PFN_CreateObject>("CreateObject");
        ASSERT_NE(create, nullptr);
        Ref<VEL::IVELInterface> root(create(&framework));
        ASSERT_TRUE(root);
        EXPECT_EQ(ClassName(root.get()), row.rootClass);
        EXPECT_EQ(root->GetRefCount(), 1);
        EXPECT_EQ(create(&hook), nullptr);
        EXPECT_EQ(create(&unknown), nullptr);
    }
}

TEST(PublishedIds, HookLibraryOpensWithItsIdByValue)
{
    EngineLibrary lib("TrayHook32");
    ASSERT_TRUE(lib.Loaded()) << lib.Error();
    auto create = lib.Export<VEL::IVELInterface* (*)(GUID)>("CreateObject");
    ASSERT_NE(create, nullptr);
    Ref<VEL::IVELInterface> root(create(Id(kHookModuleId)));
    ASSERT_TRUE(root);
    EXPECT_EQ(ClassName(root.get()), "VEL::CSystemHacking");
    EXPECT_EQ(root->GetRefCount(), 1);
    EXPECT_EQ(create(Id(kFrameworkId)), nullptr);
    GUID nearly = Id(kHookModuleId);
    nearly.Data4[7] ^= 1;
    EXPECT_EQ(create(nearly), nullptr);
}

namespace {

// A root's factory: each id that names a class makes a new object of it with one reference.
struct MadeObject {
    const char* id;
    const char* objectClass; // null: the id yields no object in this version
};

// Asks `root` for each row's id twice; `rootReferences` is what each live object adds to the
// root's count (1 for the graphics and sound modules, 0 for the standard module).
void ExpectFactory(VEL::IVELInterface* root, VEL::IVELInterface* (*ask)(VEL::IVELInterface*, const GUID*),
                   const std::vector<MadeObject>& rows, int32_t rootReferences)
{
    const int32_t rootCount = root->GetRefCount();
    for (const MadeObject& row : rows) {
        SCOPED_TRACE(row.id);
        const GUID id = Id(row.id);
        Ref<VEL::IVELInterface> first(ask(root, &id));
        Ref<VEL::IVELInterface> second(ask(root, &id));
        if (!row.objectClass) {
            EXPECT_FALSE(first);
            continue;
        }
        EXPECT_TRUE(first && second) << "no object for a published id";
        if (!first || !second)
            continue;
        EXPECT_NE(first.get(), second.get()) << "a new object for every call";
        EXPECT_EQ(ClassName(first.get()), row.objectClass);
        EXPECT_EQ(first->GetRefCount(), 1);
        EXPECT_EQ(root->GetRefCount(), rootCount + 2 * rootReferences);
    }
    EXPECT_EQ(root->GetRefCount(), rootCount);
    const GUID unknown = UnknownId();
    EXPECT_EQ(ask(root, &unknown), nullptr);
}

} // namespace

TEST(PublishedIds, StandardRootMakesItsThreeObjects)
{
    EngineLibrary lib("VELStd6");
    Ref<VEL::IVELStd> root(lib.CreateRoot<VEL::IVELStd>());
    ASSERT_TRUE(root);
    ExpectFactory(
        root.get(), [](VEL::IVELInterface* r, const GUID* id) { return static_cast<VEL::IVELStd*>(r)->CreateInterface(id); },
        {
            {kGraphicsLoaderId, "VEL::CStdGraphicsLoader"},
            {kFPSWaitId, "VEL::CStdFPSWait"},
            {kFileStreamId, "VEL::CStdFileStream"},
        },
        0);

    // A stream from the published id starts closed: at its end, empty.
    const GUID fileStream = Id(kFileStreamId);
    Ref<VEL::IStdFileStream> stream(static_cast<VEL::IStdFileStream*>(root->CreateInterface(&fileStream)));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->IsEOF());
    EXPECT_EQ(stream->GetSize(), 0u);
}

TEST(PublishedIds, GraphicsRootMakesItsObjectsAndHandsOutDirect3DAndTheDevice)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("ids", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
        EngineLibrary lib("VELD3D6");
        Ref<VEL::IVELD3D> root(lib.CreateRoot<VEL::IVELD3D>());
        ASSERT_TRUE(root);
        auto ask = [](VEL::IVELInterface* r, const GUID* id) { return static_cast<VEL::IVELD3D*>(r)->CreateInterface(id); };
        ExpectFactory(root.get(), ask,
                      {
                          {kSpriteRenderId, "VEL::CD3DRender"},
                          {kLineRenderId, "VEL::CD3DLineRender"},
                          {kTriangleRenderId, "VEL::CD3DTriangleRender"},
                          {kTextureId, "VEL::CD3DTexture"},
                          {kBackBufferId, "VEL::CD3DBackBuffer"},
                          {kVideoTextureId, "VEL::CD3DVideoTexture"},
                      },
                      1);

        // No device yet: the published "invalid call" result, and no device from the device id.
        EXPECT_EQ(root->TestCooperativeLevel(), static_cast<int32_t>(0x8876086Cu));
        const GUID direct3DId = Id(kDirect3DId), deviceId = Id(kDeviceId);
        EXPECT_EQ(root->CreateInterface(&deviceId), nullptr);

        // The module's Direct3D object: the same for every call and every root, no reference added.
        auto* direct3D = reinterpret_cast<IDirect3D9*>(root->CreateInterface(&direct3DId));
        ASSERT_NE(direct3D, nullptr);
        const unsigned long direct3DCount = CountOf(direct3D);
        Ref<VEL::IVELD3D> second(lib.CreateRoot<VEL::IVELD3D>());
        ASSERT_TRUE(second);
        EXPECT_EQ(reinterpret_cast<IDirect3D9*>(second->CreateInterface(&direct3DId)), direct3D);
        EXPECT_EQ(reinterpret_cast<IDirect3D9*>(root->CreateInterface(&direct3DId)), direct3D);
        EXPECT_EQ(CountOf(direct3D), direct3DCount);
        second.reset();

        // With a device: the device id hands out this root's device, made from that Direct3D object.
        ASSERT_TRUE(root->CreateDevice(window, 2, 64, 48, false, 0));
        auto* device = reinterpret_cast<IDirect3DDevice9*>(root->CreateInterface(&deviceId));
        ASSERT_NE(device, nullptr);
        const unsigned long deviceCount = CountOf(device);
        EXPECT_EQ(reinterpret_cast<IDirect3DDevice9*>(root->CreateInterface(&deviceId)), device);
        EXPECT_EQ(CountOf(device), deviceCount) << "the device id adds no reference";
        IDirect3D9* owner = nullptr;
        ASSERT_EQ(device->GetDirect3D(&owner), 0);
        EXPECT_EQ(owner, direct3D);
        owner->Release();
        EXPECT_EQ(root->TestCooperativeLevel(), 0) << "a working device";
        ASSERT_TRUE(root->ReleaseDevice());
        EXPECT_EQ(root->CreateInterface(&deviceId), nullptr) << "no device again";
        EXPECT_EQ(root.release()->Release(), 0);
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(PublishedIds, SoundRootMakesItsObjectsAndLendsItsDevice)
{
    ASSERT_EQ(platctl_dsound_use_output(PLATCTL_DSOUND_MANUAL), PLATCTL_DSOUND_MANUAL);
    EngineLibrary lib("VELDS6");
    Ref<VEL::IVELDS> root(lib.CreateRoot<VEL::IVELDS>());
    ASSERT_TRUE(root);
    ExpectFactory(
        root.get(), [](VEL::IVELInterface* r, const GUID* id) { return static_cast<VEL::IVELDS*>(r)->CreateInterface(id); },
        {
            {kMediaStreamId, "VEL::CDSMediaStream"},
            {kSoundBufferId, "VEL::CDSSoundBuffer"},
        },
        1);

    // The device id lends the device: none before Initialize, the same one after, uncounted.
    const GUID deviceId = Id(kAudioDeviceId);
    EXPECT_EQ(root->CreateInterface(&deviceId), nullptr);
    static int window;
    ASSERT_TRUE(root->Initialize(&window));
    auto* device = reinterpret_cast<IDirectSound8*>(root->CreateInterface(&deviceId));
    ASSERT_NE(device, nullptr);
    const unsigned long deviceCount = CountOf(device);
    EXPECT_EQ(reinterpret_cast<IDirectSound8*>(root->CreateInterface(&deviceId)), device);
    EXPECT_EQ(CountOf(device), deviceCount);
    EXPECT_EQ(root->GetRefCount(), 1);
    root->Uninitialize();
    EXPECT_EQ(root->CreateInterface(&deviceId), nullptr);
    EXPECT_EQ(platctl_dsound_live_objects(), 0u);
}

// --- Input module constants ----------------------------------------------------------------------

TEST(PublishedInputValues, PlatformDeclarationsAndWhatTheDevicesShow)
{
    // What the input module passes to the platform, as declared for it.
    EXPECT_EQ(DIRECTINPUT_VERSION, 0x0800u);
    EXPECT_EQ(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, 0x0Au);
    EXPECT_EQ(DI8DEVCLASS_GAMECTRL, 4u);
    EXPECT_EQ(DIEDFL_ATTACHEDONLY, 1u);
    EXPECT_EQ(DIDFT_AXIS, 3u);
    EXPECT_EQ(DIPH_BYID, 2u);
    // The standard keyboard format: 256 objects, 256 bytes, relative axes; the extended joystick
    // format: 164 objects, 272 bytes, absolute axes.
    EXPECT_EQ(c_dfDIKeyboard.dwNumObjs, 256u);
    EXPECT_EQ(c_dfDIKeyboard.dwDataSize, 256u);
    EXPECT_EQ(c_dfDIKeyboard.dwFlags, DIDF_RELAXIS);
    EXPECT_EQ(c_dfDIJoystick2.dwNumObjs, 164u);
    EXPECT_EQ(c_dfDIJoystick2.dwDataSize, 272u);
    EXPECT_EQ(c_dfDIJoystick2.dwFlags, DIDF_ABSAXIS);
    // Our header's names for the two state sizes and the "no device" result.
    EXPECT_EQ(VEL::DIInputKeyboardStateSize, 256u);
    EXPECT_EQ(VEL::DIInputJoystickStateSize, 272u);
    EXPECT_EQ(VEL::DIInputNoDevice, static_cast<int32_t>(0x80070015u));

    EngineLibrary lib("VELDI6");
    Ref<VEL::IVELDI> root(lib.CreateRoot<VEL::IVELDI>());
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->Initialize(nullptr));
    IDirectInput8A* input = root->GetDirectInput();
    ASSERT_NE(input, nullptr);
    // The object answers to the published DirectInput 8 id, and the keyboard id opens a device.
    void* same = nullptr;
    EXPECT_EQ(input->QueryInterface(Id(kDirectInput8Id), &same), 0);
    EXPECT_EQ(same, input);
    if (same)
        static_cast<IDirectInput8A*>(same)->Release();
    LPDIRECTINPUTDEVICE8A keyboardDevice = nullptr;
    EXPECT_EQ(input->CreateDevice(Id(kSystemKeyboardId), &keyboardDevice, nullptr), 0);
    if (keyboardDevice)
        keyboardDevice->Release();

    // A keyboard's whole state is 256 bytes; 272 is a controller's and the keyboard refuses it.
    Ref<VEL::IDIInput> keyboard(root->CreateKeyboard());
    ASSERT_TRUE(keyboard);
    unsigned char state[272];
    EXPECT_EQ(keyboard->GetState(256, state), 0);
    EXPECT_LT(keyboard->GetState(272, state), 0);

    // Controllers 0 ... 15: index 16 is refused without looking.
    EXPECT_EQ(root->CreateJoystick(16), nullptr);
    int attached = 0;
    auto count = [](LPCDIDEVICEINSTANCEA, void* n) -> BOOL {
        ++*static_cast<int*>(n);
        return DIENUM_CONTINUE;
    };
    input->EnumDevices(DI8DEVCLASS_GAMECTRL, count, &attached, DIEDFL_ATTACHEDONLY);
    if (attached == 0) {
        // The axis range -1000 ... +1000 at full deflection, in the 272-byte state.
        const int32_t pad = platctl_dinput_attach_controller(2, 1, 0, nullptr);
        ASSERT_GE(pad, 0);
        Ref<VEL::IDIInput> joystick(root->CreateJoystick(0));
        ASSERT_TRUE(joystick);
        platctl_dinput_set_axis(pad, 0, 32767);
        platctl_dinput_set_axis(pad, 1, -32768);
        DIJOYSTATE2 js{};
        joystick->Poll();
        EXPECT_EQ(joystick->GetState(272, &js), 0);
        EXPECT_EQ(js.lX, 1000);
        EXPECT_EQ(js.lY, -1000);
        joystick.reset();
        platctl_dinput_detach_all_controllers();
    }
    keyboard.reset();
    EXPECT_EQ(root.release()->Release(), 0);
    EXPECT_EQ(platctl_dinput_live_objects(), 0u);
}

// --- Platform codes the engine passes, as the published numbers ------------------------------------

TEST(PublishedCodes, PlatformDeclarationsCarryThePublishedNumbers)
{
    const struct {
        const char* name;
        uint32_t declared;
        uint32_t published;
    } rows[] = {
#define CODE(expression, published) {#expression, static_cast<uint32_t>(expression), published}
        // Graphics: formats, vertex format, results, usages, caps, creation and presentation flags.
        CODE(D3DFMT_X8R8G8B8, 22),
        CODE(D3DFMT_R5G6B5, 23),
        CODE(D3DFMT_D16, 80),
        CODE(D3DFMT_INDEX16, 101),
        CODE(D3DFMT_INDEX32, 102),
        CODE(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 0x144),
        CODE(D3DERR_DEVICELOST, 0x88760868u),
        CODE(D3DERR_INVALIDCALL, 0x8876086Cu),
        CODE(D3DUSAGE_DYNAMIC, 0x200),
        CODE(D3DUSAGE_RENDERTARGET, 1),
        CODE(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0x208),
        CODE(D3DCAPS2_DYNAMICTEXTURES, 0x20000000u),
        CODE(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, 0x50),
        CODE(D3DCREATE_MIXED_VERTEXPROCESSING, 0x80),
        CODE(D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0x20),
        CODE(D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL | D3DPRESENTFLAG_VIDEO, 0x12),
        CODE(D3DSWAPEFFECT_DISCARD, 1),
        CODE(D3DPRESENT_INTERVAL_ONE, 1),
        // Graphics: the render-state values of the draw modes and the fixed states.
        CODE(D3DCULL_NONE, 1),
        CODE(D3DCMP_GREATEREQUAL, 7),
        CODE(D3DTA_DIFFUSE, 0),
        CODE(D3DTA_TEXTURE, 2),
        CODE(D3DTOP_SELECTARG1, 2),
        CODE(D3DTOP_MODULATE, 4),
        CODE(D3DTOP_ADD, 7),
        CODE(D3DBLEND_ZERO, 1),
        CODE(D3DBLEND_ONE, 2),
        CODE(D3DBLEND_INVSRCCOLOR, 4),
        CODE(D3DBLEND_SRCALPHA, 5),
        CODE(D3DBLEND_INVSRCALPHA, 6),
        CODE(D3DBLEND_DESTCOLOR, 9),
        CODE(D3DBLEND_INVDESTCOLOR, 10),
        CODE(WAIT_TIMEOUT, 0x102),
        // Sound: the primary buffer's and the secondary buffers' flags, PCM.
        CODE(DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                 DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2,
             0x181E9),
        CODE(DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                 DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2,
             0x181E8),
        CODE(WAVE_FORMAT_PCM, 1),
        // Windows helpers and the taskbar hook.
        CODE(DEFAULT_CHARSET, 1),
        CODE(PROOF_QUALITY, 2),
        CODE(DCX_LOCKWINDOWUPDATE, 0x400),
        CODE(NORMAL_PRIORITY_CLASS, 0x20),
        CODE(WH_GETMESSAGE, 3),
        CODE(WM_USER + 0x104, 0x504),
#undef CODE
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.declared, row.published) << row.name;
}

TEST(PublishedCodes, HostHeaderConstantsCarryThePublishedNumbers)
{
    const struct {
        const char* name;
        int64_t declared;
        int64_t published;
    } rows[] = {
#define CODE(expression, published) {#expression, static_cast<int64_t>(expression), published}
        // Seek origins: start, current position, end.
        CODE(VEL::STREAM_SEEK_BEGIN, 0),
        CODE(VEL::STREAM_SEEK_CURRENT, 1),
        CODE(VEL::STREAM_SEEK_END, 2),
        // Decoded pixel formats: 32-bit 0xAARRGGBB and 16-bit 0xARGB.
        CODE(VEL::PIXEL_FORMAT_A8R8G8B8, 0),
        CODE(VEL::PIXEL_FORMAT_A4R4G4B4, 2),
        // Draw modes: colour modes 0-2, blend types 0-7.
        CODE(VEL::COLOUR_MODULATE, 0),
        CODE(VEL::COLOUR_ADD, 1),
        CODE(VEL::COLOUR_DIFFUSE, 2),
        CODE(VEL::BLEND_ALPHA, 0),
        CODE(VEL::BLEND_ADDITIVE, 1),
        CODE(VEL::BLEND_SUBTRACT, 2),
        CODE(VEL::BLEND_MULTIPLY, 3),
        CODE(VEL::BLEND_INVMULTIPLY, 4),
        CODE(VEL::BLEND_MULTIPLYADD, 5),
        CODE(VEL::BLEND_PREMULTIPLIED, 6),
        CODE(VEL::BLEND_SCREEN, 7),
#undef CODE
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.declared, row.published) << row.name;
}

// --- Exports and the version text ----------------------------------------------------------------

TEST(PublishedExports, EachLibraryExportsExactlyItsFunctions)
{
    const struct {
        const char* library;
        std::set<std::string> functions;
    } rows[] = {
        // Core libraries: the root factory and the version text.
        {"VELStd6", {"CreateObject", "GetDLLVersion"}},
        {"VELD3D6", {"CreateObject", "GetDLLVersion"}},
        {"VELDS6", {"CreateObject", "GetDLLVersion"}},
        {"VELDI6", {"CreateObject", "GetDLLVersion"}},
        {"VELWin6", {"CreateObject", "GetDLLVersion"}},
        // The hook library: the root factory only (id by value), no version text.
        {"TrayHook32", {"CreateObject"}},
        // The BMP plug-in: its four exports and neither of the core ones.
        {"BmpGraphicsPlugin", {"CreatePluginInstance", "GetPluginInfo", "GetPluginVersion", "GetCopyrightInfo"}},
        // Every other image plug-in keeps the same contract.
        {"ImageGraphicsPlugin", {"CreatePluginInstance", "GetPluginInfo", "GetPluginVersion", "GetCopyrightInfo"}},
    };
    const char* everyName[] = {"CreateObject",  "GetDLLVersion",    "CreatePluginInstance",
                               "GetPluginInfo", "GetPluginVersion", "GetCopyrightInfo"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.library);
        EXPECT_EQ(conformance::ExportedFunctions(veltest::LibraryPath(row.library)), row.functions);
        EngineLibrary lib(row.library);
        ASSERT_TRUE(lib.Loaded()) << lib.Error();
        for (const char* name : everyName)
            EXPECT_EQ(lib.Symbol(name) != nullptr, row.functions.count(name) == 1) << name;
    }
}

TEST(PublishedExports, CoreLibrariesReportVersionSixEight)
{
    for (const char* library : {"VELStd6", "VELD3D6", "VELDS6", "VELDI6", "VELWin6"}) {
        SCOPED_TRACE(library);
        EngineLibrary lib(library);
        auto version = lib.Export<void (*)(char*)>("GetDLLVersion");
        ASSERT_NE(version, nullptr);
        char buffer[16];
        std::memset(buffer, 0x5A, sizeof buffer);
        version(buffer);
        // "6.8.0.0": seven characters and the terminator, eight bytes; nothing after them.
        EXPECT_EQ(std::memcmp(buffer, "6.8.0.0\0", 8), 0);
        for (size_t i = 8; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 0x5A) << "byte " << i;
    }
}

namespace {

// What every plug-in library does with its four exports, whatever it decodes: the 272-byte
// information record written whole (two fills over different backgrounds agree on all 272 bytes
// and leave what follows alone) with both texts terminated inside their fields, a copyright text,
// and an instance stored through the argument and returned with one reference, not open.
// Returns the record and the copyright text for the literal checks of one plug-in.
struct PluginTexts {
    unsigned char info[300];
    char copyright[64];
    double version;
};

void ExpectPluginContract(EngineLibrary& lib, PluginTexts* texts, const char* className)
{
    ASSERT_TRUE(lib.Loaded()) << lib.Error();
    auto info = lib.Export<void (*)(void*)>("GetPluginInfo");
    ASSERT_NE(info, nullptr);
    unsigned char* a = texts->info;
    unsigned char b[300];
    std::memset(a, 0x5A, sizeof texts->info);
    std::memset(b, 0xA5, sizeof b);
    info(a);
    info(b);
    EXPECT_EQ(std::memcmp(a, b, 272), 0);
    for (size_t i = 272; i < sizeof b; ++i)
        EXPECT_TRUE(a[i] == 0x5A && b[i] == 0xA5) << "byte " << i;
    EXPECT_NE(std::memchr(a, 0, 16), nullptr) << "extension terminated within its 16 bytes";
    EXPECT_NE(std::memchr(a + 16, 0, 256), nullptr) << "description terminated within its 256 bytes";

    auto version = lib.Export<double (*)()>("GetPluginVersion");
    ASSERT_NE(version, nullptr);
    texts->version = version();

    auto copyright = lib.Export<void (*)(char*)>("GetCopyrightInfo");
    ASSERT_NE(copyright, nullptr);
    std::memset(texts->copyright, 0x5A, sizeof texts->copyright);
    copyright(texts->copyright);
    size_t length = strnlen(texts->copyright, sizeof texts->copyright);
    ASSERT_LT(length, sizeof texts->copyright);
    for (size_t i = length + 1; i < sizeof texts->copyright; ++i)
        EXPECT_EQ(texts->copyright[i], 0x5A) << "byte " << i;

    auto createInstance = lib.Export<VEL::IGraphicsPlugin* (*)(VEL::IGraphicsPlugin**)>("CreatePluginInstance");
    ASSERT_NE(createInstance, nullptr);
    VEL::IGraphicsPlugin* stored = nullptr;
    Ref<VEL::IGraphicsPlugin> instance(createInstance(&stored));
    ASSERT_TRUE(instance);
    EXPECT_EQ(stored, instance.get());
    if (className) {
        EXPECT_EQ(ClassName(instance.get()), className);
    }
    EXPECT_EQ(instance->GetRefCount(), 1);
    EXPECT_EQ(instance->GetWidth(), 0);
}

} // namespace

TEST(PublishedExports, PluginLibraryRecordsAndInstances)
{
    EngineLibrary lib("BmpGraphicsPlugin");
    PluginTexts texts;
    ExpectPluginContract(lib, &texts, "VEL::CBMPPlugin");

    // "bmp" at 0 and the description at 16, each terminated (bytes 3 and 46 zero).
    const unsigned char* a = texts.info;
    EXPECT_STREQ(reinterpret_cast<const char*>(a), "bmp");
    EXPECT_STREQ(reinterpret_cast<const char*>(a + 16), "Windows Bitmap Graphics(*.BMP)");
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(a[46], 0);
    EXPECT_EQ(texts.version, 1.0);
    // The copyright text: 28 characters and the terminator.
    EXPECT_EQ(std::strlen(texts.copyright), 28u);
}

TEST(PublishedExports, ImagePluginKeepsThePluginContract)
{
    EngineLibrary lib("ImageGraphicsPlugin");
    PluginTexts texts;
    ExpectPluginContract(lib, &texts, nullptr);
    EXPECT_GT(texts.version, 0.0);
}
