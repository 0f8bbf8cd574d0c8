// demo_graphics.cpp - the graphics showcase: a host of libVELD3D6 and libVELStd6 using include/
// only, SDL2 for its window.
#include "demo_graphics.h"

#include "BmpWriter.h"
#include "PngWriter.h"
#include "VEL.h"
#include "control_d3d9.h"
#include "control_kernel.h"
#include "demo_input.h"
#include "demo_library.h"
#include "demo_sound.h"
#include "demo_text.h"

#include <SDL.h>

#include "win_com.h" // the media graph needs COM on the thread that opens a movie

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How the platform shows the device's back buffer in the window (chosen on the first Present).
std::string PresentationPath(SDL_Window* window)
{
    // The platform makes its choice on the first Present, so the answer only means something after
    // at least one frame; RunGraphicsDemo asks after its loop ends.
    switch (platctl_d3d9_present_path_chosen()) {
    case PLATCTL_D3D9_PRESENT_RENDERER: {
        SDL_RendererInfo info{};
        SDL_Renderer* renderer = SDL_GetRenderer(window);
        // The name is reported only when the window has a renderer, its info can be read and the
        // name is non-null; otherwise the text says unknown and vsync is left out even if set.
        const bool named = renderer && SDL_GetRendererInfo(renderer, &info) == 0 && info.name;
        return std::string("SDL renderer ") + (named ? info.name : "(unknown)") +
               ((named && (info.flags & SDL_RENDERER_PRESENTVSYNC)) ? ", vsync" : "");
    }
    case PLATCTL_D3D9_PRESENT_SOFTWARE_RENDERER:
        return "SDL software renderer";
    case PLATCTL_D3D9_PRESENT_WINDOW_SURFACE:
        return "window surface";
    // Any other value, including no path chosen at all, is reported as offscreen.
    default:
        return "offscreen (nothing shown)";
    }
}

// Window, device and back-buffer size; Draw also clamps the player ball and places the caption by
// these.
constexpr int kWidth = 640, kHeight = 480;
constexpr double kPi = 3.14159265358979323846;
// The status TestCooperativeLevel gives for a lost device that may now be reset; the run loop
// calls ResetDevice only on this value.
constexpr int32_t kDeviceNotReset = static_cast<int32_t>(0x88760869u);

// Two 64 x 64 sprites with alpha: a shaded ball with a soft edge, as a PNG file (decoded by the
// image plug-in library), and a striped diamond, as a 32-bit BMP file (the built-in decoder).
uint32_t BallPixel(int32_t x, int32_t y)
{
    // Maps pixel centres onto [-1, 1]: x = 0 gives dx = 0.5 / 32 - 1 = -0.984, x = 63 gives
    // +0.984; d is the distance from the centre.
    const double dx = (x + 0.5) / 32 - 1, dy = (y + 0.5) / 32 - 1, d = std::sqrt(dx * dx + dy * dy);
    // Alpha is 1 up to d = 5/6 and falls to 0 at the rim: d = 0.9 gives 0.1 * 6 = 0.6, and d >= 1
    // is fully transparent.
    const double a = std::fmin(std::fmax((1.0 - d) * 6.0, 0.0), 1.0);
    // The highlight sits towards the upper left at (-0.35, -0.35); at the centre light is 1 -
    // 0.495 = 0.505, and it never drops below 0.25.
    const double light = std::fmax(0.25, 1.0 - std::hypot(dx + 0.35, dy + 0.35));
    // Blue keeps a base of 60, so the darkest shade (light 0.25) is r 63, g 45, b 85.
    const auto r = static_cast<uint32_t>(255 * light), g = static_cast<uint32_t>(180 * light),
               b = static_cast<uint32_t>(60 + 100 * light);
    // Packs as A8R8G8B8 with alpha rounded to nearest; the colour channels are not scaled by
    // alpha.
    return static_cast<uint32_t>(a * 255 + 0.5) << 24 | r << 16 | g << 8 | b;
}

// Collects the 4096 pixels row by row from the top, the order MakePng is given along with 64 x 64.
std::vector<uint8_t> BallPng()
{
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            pixels.push_back(BallPixel(x, y));
    return fixtures::MakePng(64, 64, pixels);
}

// The same ball as a 32-bit BMP, used when the image plug-in library did not load; 32 bits keep
// the alpha.
std::vector<uint8_t> BallBmp()
{
    fixtures::BmpSpec spec;
    spec.width = 64;
    spec.height = 64;
    spec.bitCount = 32;
    spec.pixel = BallPixel;
    return fixtures::MakeBmp(spec);
}

std::vector<uint8_t> DiamondBmp()
{
    fixtures::BmpSpec spec;
    spec.width = 64;
    spec.height = 64;
    spec.bitCount = 32;
    spec.pixel = [](int32_t x, int32_t y) -> uint32_t {
        // Manhattan distance from the centre makes the diamond; beyond d = 31 the pixel is 0,
        // fully transparent.
        const int d = std::abs(x - 32) + std::abs(y - 32);
        if (d > 31)
            return 0;
        // Stripes run across the diagonal, eight pixels wide: (32, 32) gives 64 / 8 = 8, even, so
        // white; (40, 32) gives 9, odd, so light blue.
        return (((x + y) / 8) % 2 ? 0xFF40C0FFu : 0xFFFFFFFFu);
    };
    return fixtures::MakeBmp(spec);
}

// Decodes an image through the standard library's loader straight into a new texture, with the
// given decoder (null: the built-in BMP decoder).
VEL::ID3DTexture* LoadTexture(VEL::IVELStd* std, VEL::IVELD3D* root, const std::vector<uint8_t>& file,
                              VEL::IGraphicsPlugin* decoder = nullptr)
{
    auto* stream = static_cast<VEL::IStdFileStream*>(std->CreateInterface(&VEL::IID_IStdFileStream));
    auto* loader = static_cast<VEL::IStdGraphicsLoader*>(std->CreateInterface(&VEL::IID_IStdGraphicsLoader));
    auto* texture = static_cast<VEL::ID3DTexture*>(root->CreateInterface(&VEL::IID_ID3DTexture));
    VEL::D3DLockedRect rect{};
    // The chain stops at the first failure, so the texture is created at the image's size only
    // once the loader has opened, and locked only once created.
    bool ok = stream->OpenMemory(file.data(), static_cast<uint32_t>(file.size())) && loader->Open(stream, decoder) &&
              texture->Create(static_cast<uint32_t>(loader->GetWidth()), static_cast<uint32_t>(loader->GetHeight()), 0,
                              false) &&
              texture->Lock(&rect, false);
    if (ok) {
        // Decodes straight into the locked texture memory, using the lock's pitch as the row
        // stride rather than width * 4.
        loader->Decode(rect.pBits, rect.Pitch, VEL::PIXEL_FORMAT_A8R8G8B8);
        texture->Unlock();
    }
    // Close and the releases run whether or not Open succeeded.
    loader->Close();
    loader->Release();
    stream->Release();
    if (!ok)
        DemoRelease(texture);
    return texture;
}

// A w x h sprite centred on (cx, cy) showing the texels [0, tw) x [0, th).
VEL::SpriteQuad Sprite(int cx, int cy, int w, int h, int tw, int th, uint32_t colour, uint32_t depth = 0)
{
    // Zero-initialised, so any field not set below stays 0.
    VEL::SpriteQuad q{};
    // Corners go top-left, top-right, bottom-left, bottom-right. Halving truncates: w = 5 at cx =
    // 10 spans 8 to 12, four pixels, which is why the caption rounds its size down to even.
    const int32_t xs[4] = {cx - w / 2, cx + w / 2, cx - w / 2, cx + w / 2};
    const int32_t ys[4] = {cy - h / 2, cy - h / 2, cy + h / 2, cy + h / 2};
    // Texture coordinates are in texels, so the quad shows the whole [0, tw) x [0, th) area
    // stretched over w x h.
    const int32_t us[4] = {0, tw, 0, tw}, vs[4] = {0, 0, th, th};
    for (int k = 0; k < 4; ++k) {
        q.x[k] = xs[k];
        q.y[k] = ys[k];
        q.u[k] = us[k];
        q.v[k] = vs[k];
        q.depth[k] = depth;
        q.rhw[k] = 1.0f;
        q.colour[k] = colour;
    }
    return q;
}

// Reads the back buffer as it stands and writes it as a top-down 24-bit BMP; returns false if the
// read, open, write or close fails.
bool WriteScreenshot(VEL::IVELD3D* root, const char* path)
{
    auto* bb = static_cast<VEL::ID3DBackBuffer*>(root->CreateInterface(&VEL::IID_ID3DBackBuffer));
    std::vector<uint32_t> pixels;
    bool ok = bb->Create();
    if (ok) {
        // size_t{} widens before the multiply.
        pixels.resize(size_t{bb->GetWidth()} * bb->GetHeight());
        ok = bb->Read(pixels.data());
    }
    // Width and height are read before the buffer is released; they are used only when the read
    // succeeded.
    const auto w = static_cast<int32_t>(bb->GetWidth()), h = static_cast<int32_t>(bb->GetHeight());
    bb->Release();
    if (!ok)
        return false;
    fixtures::BmpSpec spec;
    spec.width = w;
    spec.height = -h; // top-down rows
    spec.bitCount = 24;
    // The back-buffer pixels are packed row after row, w to a row.
    spec.pixel = [&](int32_t x, int32_t y) { return pixels[size_t(y) * w + x]; };
    const std::vector<uint8_t> file = fixtures::MakeBmp(spec);
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    // The file is closed even after a short write, and both must succeed for true.
    ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

// Everything the scene draws with, made (and remade after a reset) in one place.
struct Scene {
    VEL::IVELStd* std = nullptr;
    VEL::IVELD3D* root = nullptr;
    VEL::PFN_CreatePluginInstance createImageDecoder = nullptr; // of the image plug-in library, if loaded
    VEL::ID3DTexture* ball = nullptr;
    VEL::ID3DTexture* diamond = nullptr;
    // A 1 x 1 opaque white texture: triangles and lines draw with it so the modulate mode shows
    // their vertex colours.
    VEL::ID3DTexture* white = nullptr;
    VEL::ID3DTexture* target = nullptr; // render target
    VEL::ID3DRender* sprites = nullptr;
    VEL::ID3DTriangleRender* triangles = nullptr;
    VEL::ID3DLineRender* line = nullptr;
    // A caption drawn with a font of the windows library, and a ball the player moves with the
    // arrow keys or the first controller.
    DemoText* text = nullptr;
    // Rendered once in Open at captionWidth x captionHeight and refilled by Fill after a reset;
    // null when the font is not ready.
    VEL::ID3DTexture* caption = nullptr;
    // A wave-and-gray effect over the render-target sprite, toggled with E.
    VEL::ID3DEffect* effect = nullptr;
    // Looked up once in Open; they stay null when the effect did not build.
    VEL::D3DXHandle effectTime = nullptr, effectFade = nullptr;
    bool effectOn = true;
    int captionWidth = 0, captionHeight = 0;
    // A movie with its sound, looping on a turning sprite and on a triangle strip; P pauses,
    // S seeks back to the start, R toggles double speed.
    VEL::IStdFileStream* movieFile = nullptr;
    // Null when no movie could be opened; movieFile may still exist then and is released in Close.
    VEL::ID3DVideoTexture* movie = nullptr;
    bool movieFast = false;
    bool movieSound = true; // false: the movie plays silent (the demo's --no-sound)
    DemoMusicControls* music = nullptr; // the music's levels and tempo, changed with keys
    // Kept with a space before and after every code, as Pressed searches for ' 19 '.
    std::string keysHeld;               // last frame's keys: a key acts when it goes down
    // Starts centred horizontally at y 300; Draw keeps it 20 pixels inside the edges and below y
    // 170.
    float playerX = kWidth / 2.0f, playerY = 300.0f;

    // Both Render in Open and Refill in Fill use this one string, so a reset refills the caption
    // with the text it was sized for.
    static constexpr const char* kCaption =
        "VEL engine - arrows or a controller move the ball, space flashes it, E toggles the effect";

    // Ripples the picture and fades it towards gray and back; `time` and `fade` are set each frame.
    static constexpr const char* kWaveEffect = R"(
float time = 0;
float fade = 0;
sampler Picture = sampler_state { MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };

float4 Wave(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0
{
    float2 at = uv + float2(sin(uv.y * 18 + time), cos(uv.x * 14 + time * 1.3)) * 0.025;
    float4 t = tex2D(Picture, at) * c;
    float gray = dot(t.rgb, float3(0.299, 0.587, 0.114));
    return float4(lerp(t.rgb, float3(gray, gray, gray), fade), t.a);
}

technique Wave { pass P0 { PixelShader = compile ps_2_0 Wave(); } }
)";

    // Runs first from Open and again after every device reset. On the first run caption is still
    // null, so the refill is skipped and Open renders it afterwards. Success means both images
    // decoded; the white texture is not checked.
    bool Fill()
    {
        if (caption && text)
            text->Refill(caption, kCaption, 0xFFFFFFFFu);
        // Textures come back cleared after a reset: decode the images again.
        DemoRelease(ball);
        DemoRelease(diamond);
        if (createImageDecoder) {
            // The ball is a PNG decoded by the plug-in when its library loaded, else the BMP
            // through the built-in decoder.
            VEL::IGraphicsPlugin* decoder = createImageDecoder(nullptr);
            ball = LoadTexture(std, root, BallPng(), decoder);
            decoder->Release(); // the loader held its own reference while it decoded
        } else {
            ball = LoadTexture(std, root, BallBmp());
        }
        diamond = LoadTexture(std, root, DiamondBmp());
        // The white texture is created only once; after a reset only its texel is written again.
        if (!white) {
            white = static_cast<VEL::ID3DTexture*>(root->CreateInterface(&VEL::IID_ID3DTexture));
            white->Create(1, 1, 0, false);
        }
        VEL::D3DLockedRect r{};
        if (white->Lock(&r, false)) {
            *static_cast<uint32_t*>(r.pBits) = 0xFFFFFFFFu;
            white->Unlock();
        }
        return ball && diamond;
    }

    // Fill must come first: it decodes the images the later steps draw with. The caption, the
    // effect and the movie are optional and never make Open fail; the render target, the renderers
    // and the white texture bindings can.
    bool Open()
    {
        if (!Fill())
            return false;
        target = static_cast<VEL::ID3DTexture*>(root->CreateInterface(&VEL::IID_ID3DTexture));
        sprites = static_cast<VEL::ID3DRender*>(root->CreateInterface(&VEL::IID_ID3DRender));
        triangles = static_cast<VEL::ID3DTriangleRender*>(root->CreateInterface(&VEL::IID_ID3DTriangleRender));
        line = static_cast<VEL::ID3DLineRender*>(root->CreateInterface(&VEL::IID_ID3DLineRender));
        if (text && text->Ready())
            caption = text->Render(root, kCaption, 0xFFFFFFFFu, &captionWidth, &captionHeight);
        effect = root->CreateEffect(kWaveEffect);
        if (effect) {
            effect->SetTechnique(effect->GetTechniqueByName("Wave"));
            effectTime = effect->GetParameterByName(nullptr, "time");
            effectFade = effect->GetParameterByName(nullptr, "fade");
        }
        OpenMovie();
        // The render target is the only texture created with the last argument true; its 128 x 128
        // is the area the first pass of Draw fills.
        return target->Create(128, 128, 0, true) && sprites->Initialize(64) && line->Initialize(128) &&
               triangles->SetTexture(white) && line->SetTexture(white);
    }

    // A movie that will not open is reported and dropped; the scene runs without it.
    void OpenMovie()
    {
        movieFile = static_cast<VEL::IStdFileStream*>(std->CreateInterface(&VEL::IID_IStdFileStream));
        movie = static_cast<VEL::ID3DVideoTexture*>(root->CreateInterface(&VEL::IID_ID3DVideoTexture));
        // Opening here relies on the CoInitialize that RunGraphicsDemo does on this thread before
        // Scene::Open.
        if (movieFile && movie && movieFile->OpenFile(VEL_DEMO_MOVIE) && movie->Open(movieFile, "mpg", true, 0, 0, nullptr)) {
            // Silent when the host runs without sound, with its volume at 0.
            if (!movieSound)
                movie->SetVolume(0);
            movie->Play();
            std::printf("graphics demo: movie %s, %u ms, looping; P pauses, S rewinds, R doubles the speed\n",
                        VEL_DEMO_MOVIE, movie->GetLength());
        } else {
            std::printf("graphics demo: no movie (%s)\n", VEL_DEMO_MOVIE);
            DemoRelease(movie);
        }
    }

    // True when the key with this DirectInput code ("19") is down now and was not last frame.
    bool Pressed(const DemoInputState& input, const char* code) const
    {
        const std::string key = std::string(" ") + code + " ";
        return (" " + input.keys + " ").find(key) != std::string::npos && keysHeld.find(key) == std::string::npos;
    }

    void MusicKeys(const DemoInputState& input)
    {
        if (!music)
            return;
        // Up adds by, down subtracts it, both at once cancel out; the result is clamped, so volume
        // 95 plus 10 gives 100.
        auto step = [&](std::atomic<int>& value, const char* down, const char* up, int by, int low, int high) {
            const int change = (Pressed(input, up) ? by : 0) - (Pressed(input, down) ? by : 0);
            if (change)
                value = std::clamp(value.load() + change, low, high);
        };
        // The fields are atomics shared with the sound demo, which the host runs on its own
        // thread.
        step(music->volume, "0C", "0D", 10, 0, 100);   // DIK_MINUS, DIK_EQUALS
        step(music->pan, "1A", "1B", 25, -100, 100);   // DIK_LBRACKET, DIK_RBRACKET
        step(music->tempo, "33", "34", 25, 50, 200);   // DIK_COMMA, DIK_PERIOD
    }

    void MovieKeys(const DemoInputState& input)
    {
        if (!movie)
            return;
        auto pressed = [&](const char* code) { return Pressed(input, code); };
        // Toggles on the current status: a paused movie plays, anything else pauses.
        if (pressed("19")) // DIK_P
            movie->GetStatus() == VEL::VIDEO_PAUSED ? movie->Play() : movie->Pause();
        if (pressed("1F")) // DIK_S
            movie->SetPosition(0);
        if (pressed("13")) { // DIK_R
            movieFast = !movieFast;
            movie->SetFrequency(movieFast ? 200 : 100);
        }
    }

    void DrawMovie(float t)
    {
        // Skipped when there is no movie or it gives no texture.
        VEL::ID3DTexture* frame = movie ? movie->GetTexture() : nullptr;
        if (!frame)
            return;
        const int w = static_cast<int>(frame->GetWidth()), h = static_cast<int>(frame->GetHeight());
        sprites->SetTexture(frame);
        sprites->SetDrawMode(VEL::COLOUR_MODULATE, false, 0);
        // The whole frame at half its size, centred at (250, 320), turning with the frame count.
        const VEL::SpriteQuad q = Sprite(250, 320, w / 2, h / 2, w, h, 0xFFFFFFFFu);
        sprites->DrawQuad(&q, 0, t * 0.8f, t * 0.3f, 0);
        sprites->Flush();
        // The same frame on a waving strip of triangles along the left edge.
        triangles->SetTexture(frame);
        triangles->SetDrawMode(VEL::COLOUR_MODULATE, false, 0);
        constexpr int kColumns = 8;
        // Eight columns, 12 pixels wide from x 20 to 116 and 80 high from y 180; neighbours share
        // the wave value at their common edge, so the strip stays joined.
        for (int i = 0; i < kColumns; ++i) {
            const int x0 = 20 + i * 12, x1 = x0 + 12;
            const int wave0 = static_cast<int>(8 * std::sin((i + t / 6.0) / 1.5));
            const int wave1 = static_cast<int>(8 * std::sin((i + 1 + t / 6.0) / 1.5));
            // Each column shows its share of the frame: with w = 320, column 2 spans u 80 to 120.
            const int u0 = w * i / kColumns, u1 = w * (i + 1) / kColumns;
            VEL::TriangleCorners a{}, b{};
            const int ax[3] = {x0, x1, x0}, ay[3] = {180 + wave0, 180 + wave1, 260 + wave0};
            const int bx[3] = {x1, x1, x0}, by[3] = {180 + wave1, 260 + wave1, 260 + wave0};
            const int au[3] = {u0, u1, u0}, av[3] = {0, 0, h}, bu[3] = {u1, u1, u0}, bv[3] = {0, h, h};
            for (int k = 0; k < 3; ++k) {
                a.x[k] = ax[k], a.y[k] = ay[k], a.u[k] = au[k], a.v[k] = av[k];
                b.x[k] = bx[k], b.y[k] = by[k], b.u[k] = bu[k], b.v[k] = bv[k];
                a.rhw[k] = b.rhw[k] = 1.0f;
                a.colour[k] = b.colour[k] = 0xFFFFFFFFu;
            }
            triangles->DrawTriangle(&a, 0, 0, 0, 0, 0, 0);
            triangles->DrawTriangle(&b, 0, 0, 0, 0, 0, 0);
        }
        triangles->Flush();
        // Restores white: the stripes and hexagon in Draw use the triangle renderer without
        // setting a texture.
        triangles->SetTexture(white);
    }

    // Releases in roughly the reverse order of Open; the movie is closed first and the render
    // target unbound before the target texture goes.
    void Close()
    {
        if (movie)
            movie->Close();
        DemoRelease(movie);
        DemoRelease(movieFile);
        if (root)
            root->SetRenderTarget(nullptr);
        DemoRelease(caption);
        DemoRelease(effect);
        DemoRelease(line);
        DemoRelease(triangles);
        DemoRelease(sprites);
        DemoRelease(target);
        DemoRelease(white);
        DemoRelease(diamond);
        DemoRelease(ball);
    }

    // Draws one frame: the render-target pass, then the back buffer. It uses every renderer
    // without checks, so Open must have succeeded.
    void Draw(int frame, const DemoInputState& input)
    {
        const float t = static_cast<float>(frame);
        // Input moves are scaled down by 250: a moveX of 1000 moves the ball 4 pixels a frame,
        // clamped to x 20..620 and y 170..460.
        playerX = std::fmin(std::fmax(playerX + input.moveX / 250.0f, 20.0f), kWidth - 20.0f);
        playerY = std::fmin(std::fmax(playerY + input.moveY / 250.0f, 170.0f), kHeight - 20.0f);
        // 1. Into the render-target texture: a spinning diamond over a dark teal square.
        root->SetRenderTarget(target);
        root->Clear(0xFF104040u);
        if (root->BeginScene()) {
            sprites->SetTexture(diamond);
            sprites->SetDrawMode(VEL::COLOUR_MODULATE, true, VEL::BLEND_ALPHA);
            // Centred in the target, 96 pixels across from a 64-texel image.
            const VEL::SpriteQuad q = Sprite(64, 64, 96, 96, 64, 64, 0xFFFFFFFFu);
            sprites->DrawQuad(&q, 0, 0, t * 2.0f, 0);
            sprites->Flush();
            root->EndScene();
        }
        root->SetRenderTarget(nullptr);

        // 2. The frame.
        root->Clear(0xFF202840u);
        // If the scene cannot begin, the frame ends here, before the key handling, so keysHeld
        // keeps the previous frame's keys.
        if (!root->BeginScene())
            return;
        // A backdrop of stripes so that every blend type has something to blend with.
        triangles->SetDrawMode(VEL::COLOUR_MODULATE, false, 0);
        for (int i = 0; i < 8; ++i) {
            VEL::TriangleCorners a{}, b{};
            // Eight 72-pixel stripes from x 40 to 616, y 40 to 150, alternating grey and blue;
            // each is two triangles split along the top-right to bottom-left diagonal.
            const int x0 = 40 + i * 72, y0 = 40, x1 = x0 + 72, y1 = 150;
            const uint32_t c = i % 2 ? 0xFF808080u : 0xFF4060A0u;
            const int ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1}, bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
            for (int k = 0; k < 3; ++k) {
                a.x[k] = ax[k], a.y[k] = ay[k], b.x[k] = bx[k], b.y[k] = by[k];
                a.rhw[k] = b.rhw[k] = 1.0f;
                a.colour[k] = b.colour[k] = c;
                a.depth[k] = b.depth[k] = 60000;
            }
            triangles->DrawTriangle(&a, 0, 0, 0, 0, 0, 0);
            triangles->DrawTriangle(&b, 0, 0, 0, 0, 0, 0);
        }
        triangles->Flush();

        // Eight blend types, each ball turning in 3D.
        sprites->SetTexture(ball);
        // Each ball is flushed before the next SetDrawMode, so it goes out under its own blend
        // type.
        for (int type = 0; type < 8; ++type) {
            sprites->SetDrawMode(VEL::COLOUR_MODULATE, true, type);
            // Centres 76, 148 and on to 580 fall on the stripe centres (40 + 36), so each ball
            // sits over one stripe.
            const VEL::SpriteQuad q = Sprite(76 + type * 72, 95, 64, 64, 64, 64, 0xFFFFFFFFu);
            sprites->DrawQuad(&q, t * 1.5f + type * 20, t * 2.5f, t, 0);
            sprites->Flush();
        }
        // Three colour modes with a tint.
        for (int mode = 0; mode < 3; ++mode) {
            // The colour mode is the loop index 0, 1, 2, each with the same blue tint.
            sprites->SetDrawMode(mode, true, VEL::BLEND_ALPHA);
            const VEL::SpriteQuad q = Sprite(90 + mode * 100, 230, 80, 80, 64, 64, 0xFF30A0FFu);
            sprites->DrawQuad(&q, 0, t * 3.0f, 0, 0);
            sprites->Flush();
        }
        // The render-target texture on screen, turning about its vertical axis, through the wave
        // effect unless E turned it off.
        if (Pressed(input, "12")) // DIK_E
            effectOn = !effectOn;
        sprites->SetTexture(target);
        sprites->SetDrawMode(VEL::COLOUR_MODULATE, false, 0);
        const VEL::SpriteQuad rt = Sprite(520, 240, 128, 128, 128, 128, 0xFFFFFFFFu);
        // Starts at 1 so that without the effect the loop below draws the quad once; Begin
        // overwrites it with the effect's pass count.
        uint32_t passes = 1;
        // The effect is used only when on, built, and Begin returns 0.
        const bool throughEffect = effectOn && effect && effect->Begin(&passes, 0) == 0;
        if (throughEffect) {
            effect->SetFloat(effectTime, t / 12.0f);
            // Fade swings between 0 and 1 over 80 pi frames, about 251, roughly four seconds at 60
            // a second.
            effect->SetFloat(effectFade, 0.5f + 0.5f * std::sin(t / 40.0f));
        }
        for (uint32_t pass = 0; pass < passes; ++pass) {
            if (throughEffect)
                effect->BeginPass(pass);
            sprites->DrawQuad(&rt, 0, t, 0, 0);
            sprites->Flush();
            if (throughEffect)
                effect->EndPass();
        }
        if (throughEffect)
            effect->End();

        // A hexagon of six triangles turning as one shape about its centre.
        triangles->SetDrawMode(VEL::COLOUR_MODULATE, true, VEL::BLEND_ADDITIVE);
        for (int i = 0; i < 6; ++i) {
            VEL::TriangleCorners tri{};
            // Six 60-degree slices of a radius-60 hexagon around (380, 230); the casts truncate
            // the corners toward zero.
            const double a0 = i * kPi / 3, a1 = (i + 1) * kPi / 3;
            const int cx = 380, cy = 230;
            const int xs[3] = {cx, cx + static_cast<int>(60 * std::cos(a0)), cx + static_cast<int>(60 * std::cos(a1))};
            const int ys[3] = {cy, cy + static_cast<int>(60 * std::sin(a0)), cy + static_cast<int>(60 * std::sin(a1))};
            for (int k = 0; k < 3; ++k) {
                tri.x[k] = xs[k];
                tri.y[k] = ys[k];
                tri.rhw[k] = 1.0f;
                // The centre corner is white, the outer ones alternate red and green by slice.
                tri.colour[k] = k == 0 ? 0xFFFFFFFFu : (i % 2 ? 0xFFFF4040u : 0xFF40FF40u);
            }
            // The offset from the slice's centroid to the hexagon centre, so all six turn about
            // one point: for i = 0 the corners are (380,230), (440,230), (410,281), the centroid
            // (410,247), so ox = -30, oy = -17.
            const float ox = cx - (xs[0] + xs[1] + xs[2]) / 3.0f, oy = cy - (ys[0] + ys[1] + ys[2]) / 3.0f;
            triangles->DrawTriangle(&tri, ox, oy, t * 0.7f, 0, t * 1.3f, 0);
        }
        triangles->Flush();

        MovieKeys(input);
        MusicKeys(input);
        // Updated after every Pressed call of this frame, so each key acts once per press.
        keysHeld = " " + input.keys + " ";
        DrawMovie(t);

        // A thick polyline: a travelling wave with two edge colours.
        line->ClearPoints();
        line->SetLineWidth(8.0f);
        line->SetDrawMode(VEL::COLOUR_MODULATE, false, 0);
        // 61 points from x 20 to 620; the wave shifts 4 pixels a frame along x, with a different
        // colour on each edge.
        for (int x = 20; x <= 620; x += 10) {
            const VEL::LinePoint p{x, 380 + static_cast<int32_t>(50 * std::sin((x + t * 4) / 60.0)), 0, 0xFFFFC040u,
                                   0xFFFF4080u};
            line->PushBack(&p);
        }
        line->Flush();

        // The player's ball, additive while fire is held; the caption along the bottom.
        sprites->SetTexture(ball);
        // Additive and untinted while fire is held, alpha-blended with a green tint otherwise.
        sprites->SetDrawMode(VEL::COLOUR_MODULATE, true, input.fire ? VEL::BLEND_ADDITIVE : VEL::BLEND_ALPHA);
        const VEL::SpriteQuad player = Sprite(static_cast<int>(playerX), static_cast<int>(playerY), 40, 40, 64, 64,
                                              input.fire ? 0xFFFFFFFFu : 0xFFA0FFA0u);
        sprites->DrawQuad(&player, 0, 0, 0, 0);
        sprites->Flush();
        if (caption) {
            sprites->SetTexture(caption);
            sprites->SetDrawMode(VEL::COLOUR_MODULATE, true, VEL::BLEND_ALPHA);
            // Sizes are rounded down to even because Sprite halves them: a 301 x 17 caption
            // becomes 300 x 16, spans exactly 300 pixels and leaves out its last texel column and
            // row.
            const VEL::SpriteQuad q = Sprite(kWidth / 2, kHeight - 24, captionWidth & ~1, captionHeight & ~1,
                                             captionWidth & ~1, captionHeight & ~1, 0xFFFFFFFFu);
            sprites->DrawQuad(&q, 0, 0, 0, 0);
            sprites->Flush();
        }
        root->EndScene();
    }
};

} // namespace

// Runs the showcase for frames frames (0 or less: until the window closes, or 180 offscreen) and
// returns 0, or 1 when the libraries, video, device or screenshot fail.
int RunGraphicsDemo(const char* libDir, int frames, const char* screenshotPath, bool frameClock, DemoMusicControls* music)
{
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    // Overwrite 0 keeps a driver the user already set.
    if (!display)
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool offscreen = driver && std::strcmp(driver, "offscreen") == 0;
    // Offscreen runs always write a screenshot, to this default name when none was given.
    if (offscreen && !screenshotPath)
        screenshotPath = "vel_graphics_demo.bmp";
    if (frames <= 0 && offscreen)
        frames = 180;

    DemoLibrary stdLib(libDir, "VELStd6");
    DemoLibrary d3dLib(libDir, "VELD3D6");
    DemoLibrary imageLib(libDir, "ImageGraphicsPlugin");
    DemoInput input(libDir);
    DemoText text(libDir, "DejaVu Sans", 15);
    std::printf("graphics demo: input %s, caption font %s\n", input.Opened() ? "ready" : "not available",
                text.Ready() ? "ready" : "not available");
    Scene scene;
    // The movie plays silent when the host passed no music controls, which is how --no-sound
    // reaches here.
    scene.movieSound = music != nullptr;
    scene.music = music;
    scene.text = &text;
    scene.createImageDecoder = imageLib.Get<VEL::PFN_CreatePluginInstance>("CreatePluginInstance");
    std::printf("graphics demo: ball sprite from %s\n", scene.createImageDecoder ? "a PNG through the image plug-in"
                                                                                   : "a BMP (no image plug-in)");
    scene.std = stdLib.CreateRoot<VEL::IVELStd>();
    scene.root = d3dLib.CreateRoot<VEL::IVELD3D>();
    // Returns before SDL or COM are started.
    if (!scene.std || !scene.root) {
        std::fprintf(stderr, "graphics demo: the libraries did not load\n");
        return 1;
    }
    // Before Scene::Open, which opens the movie on this thread.
    CoInitialize(nullptr);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "graphics demo: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("VEL graphics demo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth,
                                          kHeight, offscreen ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    int status = 1;
    VEL::AdapterInfo info{};
    // Any failed step, from the window to the scene, reports no device and leaves status 1; the
    // cleanup below runs either way.
    if (window && scene.root->GetAdapterInfo(&info, kWidth, kHeight, 0) &&
        scene.root->CreateDevice(window, info.vertexProcessing, kWidth, kHeight, false, 0) && scene.Open()) {
        // Shifting by 20 turns bytes into megabytes.
        std::printf("graphics demo: %s, %u MB video memory, %s\n", info.description, info.videoMemory >> 20,
                    offscreen ? "offscreen" : "on screen");
        auto* pacer = static_cast<VEL::IStdFPSWait*>(scene.std->CreateInterface(&VEL::IID_IStdFPSWait));
        pacer->Start(60);
        bool running = true;
        int lateFrames = 0;
        double worstMs = 0.0, totalMs = 0.0;
        int frame = 0;
        std::string lastInput;
        // Stops after frames frames when that is positive, or on a quit event or Escape.
        for (; running && (frames <= 0 || frame < frames); ++frame) {
            SDL_Event e;
            while (SDL_PollEvent(&e))
                if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE))
                    running = false;
            // The pacer gives the milliseconds to wait for a 60-a-second frame; late frames are
            // counted for the summary.
            SDL_Delay(pacer->Wait());
            const bool late = pacer->IsFrameLate();
            lateFrames += late;
            const DemoInputState state = input.Read();
            const std::string described = DemoInput::Describe(state);
            // Printed only when the described input changes, not every frame.
            if (described != lastInput) {
                std::printf("input: %s\n", described.c_str());
                lastInput = described;
            }
            // The timing covers Draw only, not the wait or Present.
            const auto start = std::chrono::steady_clock::now();
            scene.Draw(frame, state);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            totalMs += ms;
            worstMs = std::fmax(worstMs, ms);
            // Every 60th frame, starting with frame 0.
            if (frame % 60 == 0)
                std::printf("frame %4d: %.2f ms to draw%s\n", frame, ms, late ? ", late" : "");
            if (frameClock)
                platctl_clock_advance(frame % 3 == 0 ? 17 : 16); // 50 ms every three frames: 60 a second
            // The frame counter keeps moving while the device is lost, and a reset that is not yet
            // possible is retried on the next failed Present after a 50 ms pause.
            if (!scene.root->Present()) {
                // Lost: wait until the device can be reset, then rebuild and refill.
                if (scene.root->TestCooperativeLevel() == kDeviceNotReset &&
                    scene.root->ResetDevice(kWidth, kHeight, false, 0))
                    scene.Fill();
                else
                    SDL_Delay(50);
            }
        }
        // frame now holds the number of frames run; zero frames report an average of 0.
        std::printf("graphics demo: %d frames, %.2f ms average and %.2f ms worst to draw, %d late\n", frame,
                    frame ? totalMs / frame : 0.0, worstMs, lateFrames);
        // Asked here, after the loop, when Present has had its chance to choose a path.
        std::printf("presentation: %s\n", PresentationPath(window).c_str());
        pacer->Release();
        status = 0;
        if (screenshotPath) {
            // One more frame, with empty input so no key acts and the player stays put, drawn
            // without Present and read back from the back buffer.
            scene.Draw(frame, DemoInputState{});
            if (WriteScreenshot(scene.root, screenshotPath))
                std::printf("graphics demo: screenshot written to %s\n", screenshotPath);
            else
                status = 1;
        }
    } else {
        std::fprintf(stderr, "graphics demo: no device\n");
    }
    // Cleanup runs whether the device came up or not; SDL video and COM close last, in reverse of
    // their start.
    scene.Close();
    DemoRelease(scene.root);
    DemoRelease(scene.std);
    if (window)
        SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    CoUninitialize();
    return status;
}
