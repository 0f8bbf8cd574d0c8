// filter_table.h - the platform's filters: what CoCreateInstance makes and what the graph's
// intelligent connect may insert, by merit (higher first).
#pragma once

#include "dshow_base/unknown.h"
#include "dshow.h"

#include <span>

namespace plat::dshow {

inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// Our own converter of wide PCM (24- and 32-bit integer) to 16-bit, for renderers that take no more.
inline constexpr CLSID CLSID_PcmConverter = {0x5B0F6E1A, 0x3C2D, 0x4E8F, {0x9A, 0x71, 0x2D, 0x4C, 0x6B, 0x8E, 0x0F, 0x13}};

// Our decoders from the splitters' packed streams to RGB32 pictures and 16-bit PCM.
inline constexpr CLSID CLSID_PlatVideoDecoder = {0x5B0F6E1B, 0x3C2D, 0x4E8F, {0x9A, 0x71, 0x2D, 0x4C, 0x6B, 0x8E, 0x0F, 0x13}};
inline constexpr CLSID CLSID_PlatAudioDecoder = {0x5B0F6E1C, 0x3C2D, 0x4E8F, {0x9A, 0x71, 0x2D, 0x4C, 0x6B, 0x8E, 0x0F, 0x13}};

using FilterCreateFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

struct FilterEntry {
    CLSID clsid;
    const wchar_t* name;
    DWORD merit;      // below MERIT_DO_NOT_USE + 1: never inserted by intelligent connect
    FilterCreateFn create;
};

// Every platform filter, highest merit first.
std::span<const FilterEntry> Filters();

// Creators, one per filter file.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateWaveParser(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateSoundRenderer(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateFileSource(IUnknown* outer, REFIID iid, void** object);
HRESULT CreatePcmConverter(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateMpeg1Splitter(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateAviSplitter(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateVideoDecoder(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateAudioDecoder(IUnknown* outer, REFIID iid, void** object);

// Opens `file` in a filter made by CreateFileSource.
HRESULT OpenFileSource(IUnknown* source, LPCWSTR file);

// Makes `made` (a new CUnknown-derived object with no references yet) answer `iid`; deletes it
// when that fails.
HRESULT HandOut(CUnknown* made, REFIID iid, void** object);

} // namespace plat::dshow
