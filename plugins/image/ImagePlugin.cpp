// ImagePlugin.cpp - exports of the image plug-in library: decoder instances and the
// description a host uses to pick this library. These four functions are the library's whole
// interface; it does nothing when loaded or unloaded.
#include "ImageDecoder.h"

#include <cstring>

#define IMAGE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The record's extension field holds one extension (15 characters at most, no dot), as the
// BMP plug-in's "bmp"; the description carries the whole list in the same style as its
// "Windows Bitmap Graphics(*.BMP)".
constexpr char kExtension[] = "png";
constexpr char kDescription[] = "Images(*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.gif;*.webp)";
// Exactly 28 characters and the terminator.
constexpr char kCopyright[] = "(C) VEL engine contributors.";
static_assert(sizeof kCopyright == 29);
static_assert(sizeof kExtension <= sizeof(VEL::GraphicsPluginInfo::extension));
static_assert(sizeof kDescription <= sizeof(VEL::GraphicsPluginInfo::description));

} // namespace

// A new decoder (count 1, not open), stored through the argument and returned; the caller
// releases it. A null argument still gets the instance as the result.
IMAGE_PLUGIN_EXPORT VEL::IGraphicsPlugin* CreatePluginInstance(VEL::IGraphicsPlugin** instance)
{
    VEL::IGraphicsPlugin* plugin = new VEL::CImageGraphicsPlugin();
    if (instance)
        *instance = plugin;
    return plugin;
}

// Writes the whole 272-byte record: the extension and the description, zero-padded.
IMAGE_PLUGIN_EXPORT void GetPluginInfo(VEL::GraphicsPluginInfo* info)
{
    if (!info)
        return;
    VEL::GraphicsPluginInfo record{};
    std::memcpy(record.extension, kExtension, sizeof kExtension);
    std::memcpy(record.description, kDescription, sizeof kDescription);
    std::memcpy(info, &record, sizeof record);
}

IMAGE_PLUGIN_EXPORT double GetPluginVersion() { return 1.0; }

// Writes 29 bytes: the copyright text and its terminator.
IMAGE_PLUGIN_EXPORT void GetCopyrightInfo(char* buffer)
{
    if (buffer)
        std::memcpy(buffer, kCopyright, sizeof kCopyright);
}
