// The component system as the engine and the media graph use it.
#include "win_com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// A class id nothing provides (the media classes are tested with the media graph).
constexpr CLSID kUnknownClass = {0x0BADC1A5, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

HRESULT Create(void** out) { return CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, out); }

TEST(Com, CreationNeedsTheCallingThreadInitialised)
{
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(Create(&object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    object = reinterpret_cast<void*>(0x1);
    // An id no class answers to.
    EXPECT_EQ(Create(&object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);

    // Initialisation belongs to a thread.
    std::thread other([] {
        void* o = nullptr;
        EXPECT_EQ(Create(&o), CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(Create(&o), REGDB_E_CLASSNOTREG);
        CoUninitialize();
    });
    other.join();
    CoUninitialize();
    EXPECT_EQ(Create(&object), CO_E_NOTINITIALIZED);
}

TEST(Com, InitialisationIsCountedPerThreadAndKeepsItsModel)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitialize(reinterpret_cast<void*>(0x10)), E_INVALIDARG);
    CoUninitialize();
    void* object = nullptr;
    EXPECT_EQ(Create(&object), REGDB_E_CLASSNOTREG); // one initialisation left
    CoUninitialize();
    EXPECT_EQ(Create(&object), CO_E_NOTINITIALIZED);
    CoUninitialize(); // one too many: nothing
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); // a new model after the last
    CoUninitialize();
}

TEST(Com, TaskMemory)
{
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(64));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 64);
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    EXPECT_NE(empty, block);
    CoTaskMemFree(block);
    CoTaskMemFree(empty);
    CoTaskMemFree(nullptr);
}

} // namespace
