// class_table.cpp - the table of creatable classes.
//
// The media classes live in libplat_dshow.so, which itself needs this library (task memory, the
// initialisation check), so it is not linked here: the first media class asked for loads it from
// beside this library and asks its one creator, PlatDshowCreateInstance.
#include "class_table.h"

#include "dshow_types.h"

#include <array>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace plat::com {

namespace {

using MediaCreator = HRESULT (*)(REFCLSID, IUnknown*, REFIID, void**);

MediaCreator LoadMediaLibrary()
{
    static MediaCreator creator = [] () -> MediaCreator {
        Dl_info self{};
        std::string path = "libplat_dshow.so";
        if (dladdr(reinterpret_cast<void*>(&LoadMediaLibrary), &self) && self.dli_fname) {
            const std::string me = self.dli_fname;
            const size_t slash = me.rfind('/');
            if (slash != std::string::npos)
                path = me.substr(0, slash + 1) + path;
        }
        // Kept loaded for the life of the process, like a system component.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!library)
            library = dlopen("libplat_dshow.so", RTLD_NOW | RTLD_GLOBAL);
        return library ? reinterpret_cast<MediaCreator>(dlsym(library, "PlatDshowCreateInstance")) : nullptr;
    }();
    return creator;
}

HRESULT CreateMedia(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object)
{
    const MediaCreator creator = LoadMediaLibrary();
    return creator ? creator(clsid, outer, iid, object) : REGDB_E_CLASSNOTREG;
}

constexpr std::array kClasses{
    ClassEntry{CLSID_FilterGraph, true, CreateMedia},
    ClassEntry{CLSID_SystemClock, false, CreateMedia},
    ClassEntry{CLSID_WAVEParser, false, CreateMedia},
    ClassEntry{CLSID_DSoundRender, false, CreateMedia},
    ClassEntry{CLSID_MIDIParser, false, CreateMedia},
    ClassEntry{CLSID_MPEG1Splitter, false, CreateMedia},
    ClassEntry{CLSID_AVIMIDIRender, false, CreateMedia},
    ClassEntry{CLSID_AsyncReader, false, CreateMedia},
    ClassEntry{CLSID_AviSplitter, false, CreateMedia},
    ClassEntry{CLSID_MPEG1Splitter, false, CreateMedia},
};

} // namespace

std::span<const ClassEntry> Classes() { return kClasses; }

} // namespace plat::com
