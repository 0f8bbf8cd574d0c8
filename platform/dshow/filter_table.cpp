// filter_table.cpp - the table of platform filters and the exported creator that the component
// system's class table reaches (libplat_com loads this library on the first media class asked for).
#include "filter_table.h"

#include "clock.h"
#include "dshow.h"

#include <new>

#include <array>

namespace plat::dshow {

namespace {

constexpr std::array kFilters{
    FilterEntry{CLSID_WAVEParser, L"Wave Parser", MERIT_NORMAL, CreateWaveParser},
    FilterEntry{CLSID_DSoundRender, L"Sound Renderer", MERIT_PREFERRED, CreateSoundRenderer},
    FilterEntry{CLSID_MPEG1Splitter, L"MPEG-I Stream Splitter", MERIT_NORMAL, CreateMpeg1Splitter},
    FilterEntry{CLSID_AviSplitter, L"AVI Splitter", MERIT_NORMAL, CreateAviSplitter},
    FilterEntry{CLSID_PlatVideoDecoder, L"Video Decoder", MERIT_NORMAL - 2, CreateVideoDecoder},
    FilterEntry{CLSID_PlatAudioDecoder, L"Audio Decoder", MERIT_NORMAL - 2, CreateAudioDecoder},
    FilterEntry{CLSID_PcmConverter, L"PCM Converter", MERIT_NORMAL - 1, CreatePcmConverter},
    FilterEntry{CLSID_AsyncReader, L"File Source (Async.)", MERIT_UNLIKELY, CreateFileSource},
};

} // namespace

std::span<const FilterEntry> Filters() { return kFilters; }

HRESULT HandOut(CUnknown* made, REFIID iid, void** object)
{
    if (!made)
        return E_OUTOFMEMORY;
    made->NonDelegatingAddRef();
    const HRESULT hr = made->NonDelegatingQueryInterface(iid, object);
    made->NonDelegatingRelease(); // deletes it when the query failed
    return hr;
}

} // namespace plat::dshow

// The entry the component system calls for the media classes: the graph, the system clock and
// every table filter.
extern "C" __attribute__((visibility("default"))) HRESULT PlatDshowCreateInstance(REFCLSID clsid, IUnknown* outer,
                                                                                  REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_FilterGraph)
        return plat::dshow::CreateFilterGraph(outer, iid, object);
    if (clsid == CLSID_SystemClock)
        return plat::dshow::HandOut(new (std::nothrow) plat::dshow::SystemClock(outer), iid, object);
    for (const plat::dshow::FilterEntry& entry : plat::dshow::Filters())
        if (entry.clsid == clsid)
            return entry.create(outer, iid, object);
    return REGDB_E_CLASSNOTREG;
}
